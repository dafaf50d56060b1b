#include "lumo/naming.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/crypto/blake3.hpp"

namespace lumo {
namespace {

// The values below were computed with b3sum (`b3sum --derive-key CONTEXT`) and Python's Base64,
// not with this code. If one of these tests fails, the change broke every existing vault.
TEST(Naming, ContextTextsAreFrozen) {
    EXPECT_EQ(derive_context(VAULT_NAME_PURPOSE, "tarnic"), "tarnic vault v1 file name");
    EXPECT_EQ(derive_context(ENTRY_ADDRESS_PURPOSE, "tarnic"), "tarnic vault v1 entry address");
    EXPECT_EQ(derive_context(ENTRY_KEY_PURPOSE, "tarnic"), "tarnic vault v1 entry key");
}

TEST(Naming, VaultNameOfTheZeroKeyIsPinned) {
    const DeviceKey zero{};
    EXPECT_EQ(device_vault_path_name("tarnic", zero),
              "3bC2ITKX_4U8-IagpTrT2ELAF8N2RwXlc1f-OacHblE");
}

TEST(Naming, NamesAreStableUrlSafeAndDifferPerKeyAndContextName) {
    std::set<std::string> seen;
    for (int fill : {0, 1, 0xFF}) {
        DeviceKey key{};
        key.fill(static_cast<std::uint8_t>(fill));
        for (std::string_view context : {"tarnic", "other"}) {
            const auto name = device_vault_path_name(context, key);
            EXPECT_EQ(name, device_vault_path_name(context, key));
            ASSERT_EQ(name.size(), 43u);
            for (char c : name)
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
                    << name;
            seen.insert(name);
        }
    }
    EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
}  // namespace lumo
