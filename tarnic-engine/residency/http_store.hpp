#pragma once
// Cells from the tile endpoint: GET "{base}/{file name}?e=7", conditional on an entity tag when
// the caller has one. One HTTP client (and its open connections) serves every thread.
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/net/http.hpp"
#include "tarnic-engine/residency/cell_store.hpp"

namespace tarnic_engine::residency {

struct HttpStoreOptions {
    platform::net::ClientOptions client{};
    // get_local answers from copies of the cells fetched last, up to this many bytes in all.
    std::size_t recent_bytes = 16u << 20;
};

class HttpStore final : public CellStore, public RemoteStore {
  public:
    // Trailing "/" of `base` are dropped.
    explicit HttpStore(std::string_view base, HttpStoreOptions options = {});

    [[nodiscard]] CellRead get(const CellKey& key) override { return fetch(key); }
    // Never touches the network: a recently fetched copy, else absent.
    [[nodiscard]] CellRead get_local(const CellKey& key) override;
    void reject(const CellKey& key) override;

    [[nodiscard]] CellRead fetch(const CellKey& key) override;
    [[nodiscard]] Checked check(const CellKey& key, std::optional<std::string_view> tag) override;

    const std::string& base() const { return base_; }
    std::string url(const CellKey& key) const;

  private:
    void remember(const CellKey& key, const CellBytes& bytes);

    std::string base_;
    std::size_t recent_cap_;
    platform::net::Client client_;

    // Recently fetched cells, most recent first.
    std::mutex recent_mutex_;
    std::list<std::pair<CellKey, CellBytes>> recent_;
    std::unordered_map<CellKey, std::list<std::pair<CellKey, CellBytes>>::iterator> recent_index_;
    std::size_t recent_held_ = 0;
};

}  // namespace tarnic_engine::residency
