#pragma once
// Saved areas: a selection kept under a name, imported from or shared as an area file, whose map
// cells down to a chosen depth can be downloaded for use offline. Lives on the main thread; each
// download runs on a thread of its own that reports through shared counters.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnic-engine/areas/areas_view.hpp"
#include "tarnic-engine/ink/user_layer.hpp"
#include "tarnic-engine/residency/cell_store.hpp"
#include "tarnic-tiles/area.hpp"

namespace tarnic_engine::areas {

using tarnic_tiles::area::Area;
using Document = std::vector<std::uint8_t>;
using tarnic_tiles::CellKey;

// Where areas are kept; its failures are not reported.
class AreaStore {
  public:
    virtual ~AreaStore() = default;
    virtual void put(const std::string& name, std::span<const std::uint8_t> document) = 0;
    virtual void remove(const std::string& name) = 0;
    virtual std::vector<Document> load_all() = 0;
};

// A download's counters, shared by the main thread and the download's threads.
struct Progress {
    std::atomic<std::uint64_t> done{0}, total{0}, bytes{0}, absent{0}, failed{0};
    std::atomic<bool> cancel{false}, finished{false};
};

struct AreaEntry {
    Area area;
    Area::Estimate estimate;
    std::shared_ptr<Progress> progress;  // from the start of a download until `poll` collects it
};

// The most characters of an area's name.
inline constexpr std::size_t MAX_NAME_CHARS = 64;

// A name that can name a file in the areas' folder: without "/", "\", control characters and
// leading dots, at most MAX_NAME_CHARS characters.
std::string clean_name(std::string_view name);
// The name's file form: every blank replaced by "-".
std::string file_form(std::string_view name);

class Areas {
  public:
    explicit Areas(std::shared_ptr<residency::CellStore> cells) : cell_store(std::move(cells)) {}

    std::vector<AreaEntry> entries;
    std::shared_ptr<residency::CellStore> cell_store;
    std::shared_ptr<AreaStore> store;

    // Loads the stored areas (oldest first) and keeps the store.
    void set_store(std::shared_ptr<AreaStore> s);
    AreasView view(bool has_selection) const;
    // Saves the drawn selection as a new area; false when there is none.
    std::pair<bool, std::size_t> save_selection(const ink::UserLayer& layer, std::uint8_t depth);
    std::pair<bool, std::size_t> import(std::span<const std::uint8_t> document);
    // The area's name and its file to share, without this device's download record.
    std::optional<std::pair<std::string, Document>> share_bytes(std::size_t index) const;
    void remove(std::size_t index);
    void set_depth(std::size_t index, std::uint8_t depth);
    void cancel(std::size_t index);
    void download(std::size_t index, bool refresh);
    // Collects finished downloads; true when anything changed.
    bool poll();
    bool downloading() const;
    void save(std::size_t index);
    // A name that no entry's name matches in file form.
    static std::string fresh_name(const std::vector<AreaEntry>& entries, const Area& area);
};

// The body of a download's thread: the keys level by level, coarse to fine, four workers a level;
// the descendants of a cell found absent count as absent without being asked for.
void fetch_all(const std::shared_ptr<residency::CellStore>& cells, std::vector<CellKey> keys,
               const std::shared_ptr<Progress>& progress, bool refresh);

// A store over a folder: each area is the file of its name's file form with ".wqz.zst", written
// to a temporary name and renamed.
class DirAreaStore final : public AreaStore {
  public:
    explicit DirAreaStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
    void put(const std::string& name, std::span<const std::uint8_t> document) override;
    void remove(const std::string& name) override;
    std::vector<Document> load_all() override;

  private:
    std::filesystem::path dir_;
};

}  // namespace tarnic_engine::areas
