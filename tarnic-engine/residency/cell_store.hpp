#pragma once
// Where map cells come from: the interfaces every cell source implements, shared as
// reference-counted handles by the loader, the point queries, the router, the area download and
// the label worker. Every operation may be called from several threads at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnic-tiles/lib.hpp"

namespace tarnic_engine::residency {

using tarnic_tiles::CellKey;
using CellBytes = std::vector<std::uint8_t>;

// One cell read: the file's bytes, std::nullopt when the source has no such cell, or an error
// text.
using CellRead = std::expected<std::optional<CellBytes>, std::string>;

class CellStore {
  public:
    virtual ~CellStore() = default;

    [[nodiscard]] virtual CellRead get(const CellKey& key) = 0;
    // Forgets which cells the source reported missing, so they are asked for again.
    virtual void forget_absent() {}
    // The cell, checked with its source now.
    [[nodiscard]] virtual CellRead refresh(const CellKey& key) { return get(key); }
    // Keys whose stored copy changed since the last call, each handed over once.
    [[nodiscard]] virtual std::vector<CellKey> take_changed() { return {}; }
    // The cell from local storage only: never waits on the network (the main thread and the label
    // worker call it).
    [[nodiscard]] virtual CellRead get_local(const CellKey& key) { return get(key); }
    // The bytes last handed out for `key` do not decode: a store that keeps copies must not serve
    // that copy again but fetch the cell afresh.
    virtual void reject(const CellKey& key) { (void)key; }
};

// A local store of cells with their entity tags, put in front of a remote source.
class CellCache : public CellStore {
  public:
    [[nodiscard]] virtual std::expected<void, std::string> put(
        const CellKey& key, std::span<const std::uint8_t> bytes) = 0;
    [[nodiscard]] virtual std::optional<std::string> tag(const CellKey& key) = 0;
    virtual void set_tag(const CellKey& key, std::string_view tag) = 0;
};

// The result of a conditional fetch.
struct Checked {
    enum class Kind { NotModified, Fresh, Absent, Failed };
    Kind kind = Kind::Failed;
    CellBytes bytes;                 // Fresh
    std::optional<std::string> tag;  // Fresh: the reply's entity tag, when it carried one
    std::string error;               // Failed
};

class RemoteStore {
  public:
    virtual ~RemoteStore() = default;
    [[nodiscard]] virtual CellRead fetch(const CellKey& key) = 0;
    // Fetches the cell unless the source still has the copy that carries `tag`.
    [[nodiscard]] virtual Checked check(const CellKey& key,
                                        std::optional<std::string_view> tag) = 0;
};

}  // namespace tarnic_engine::residency
