#pragma once
// The side sheet: layer switches, view settings, themes, pen colour, saved areas and updates.
// The application lends it the layer switches and a `Controls` record on every pointer event and
// frame; the panel changes them in place and queues requests that the application drains.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnic-engine/areas/areas_view.hpp"
#include "tarnic-engine/measure_view.hpp"
#include "tarnic-engine/raster/layer_mask.hpp"
#include "tarnic-engine/theme.hpp"
#include "vellum/host/icon.hpp"
#include "vellum/text.hpp"
#include "vellum/widgets/checkbox.hpp"
#include "vellum/widgets/slider.hpp"

namespace tarnic_panel {

using tarnic_engine::raster::LayerMask;

// The rows of the main list by their number.
enum class Layer : std::uint8_t {
    RealSun,
    RealLight,
    LinearHighlights,
    FollowHeading,
    MeasureFromMe,
    Terrain,
    ElevationTint,
    Boundaries,
    LandOwnership,
    MotorVehicleUse,
    RawElevation,
    LandCover,
    Water,
    Lines,
    Labels,
    Contours,
    SlopeBands,
    Infrared,
    Imagery,
    Detail,
    Pen,
    SelectArea,
    PenColour,
    ClearInk,
    ClearSelection,
    Areas,
    Updates,
    RecordTrack,
    NavigateByCar,
    NavigateByBike,
    NavigateOnFoot,
};

struct RowSpec {
    Layer layer;
    std::string_view label;
    float group;  // in row pitches, added to the row's place
};
inline constexpr std::size_t ROW_COUNT = 31;
// The main list in list order.
extern const std::array<RowSpec, ROW_COUNT> ROWS;

// View settings the application builds from its map state before each panel call.
struct Controls {
    std::uint64_t cache_budget = 0;
    std::uint64_t theme = 0;
    std::uint32_t pen = 0;    // red, green, blue, alpha from the lowest byte
    std::uint8_t tool = 0;    // 0 none, 1 pen, 2 select area
    std::uint8_t travel = 0;  // 0 none, 1 car, 2 bike, 3 on foot
    bool real_sun = false, real_light = false, follow_heading = false, measure_from_me = false;
    bool linear_off = false;
    bool record_track = false;
    bool clear_ink = false, clear_selection = false;  // one-shots: the panel only sets them
    bool operator==(const Controls&) const = default;
};

struct Page {
    enum class Tag : std::uint8_t {
        Main,
        Themes,
        ThemeEditor,
        ColourSliders,
        PenColour,
        Areas,
        AreaDetail,
        Updates,
    };
    Tag tag = Tag::Main;
    std::uint8_t field = 0, sub = 0;  // ColourSliders
    std::uint64_t area = 0;           // AreaDetail
    bool operator==(const Page&) const = default;
};

struct ThemeEdit {
    enum class Tag : std::uint8_t {
        SetField,
        Leave,
        Duplicate,
        ResetToShipped,
        Delete,
        CaptureLight,
        ClearLight,
    };
    Tag tag = Tag::Leave;
    std::uint8_t field = 0, sub = 0;
    std::array<float, 4> values{};
    bool operator==(const ThemeEdit&) const = default;
};

// One row of the theme editor: an item that opens its sliders, or a button.
struct Row {
    enum class Kind : std::uint8_t { Item, Button };
    Kind kind = Kind::Item;
    std::uint8_t field = 0, sub = 0;
    std::array<float, 4> values{};
    ThemeEdit edit;  // Button
    bool operator==(const Row&) const = default;
};

struct AreaRow {
    enum class Kind : std::uint8_t {
        Back,
        SaveSelection,
        Area,
        Download,
        Cancel,
        DownloadAgain,
        Share,
        ShowSelection,
        Delete,
    };
    Kind kind = Kind::Back;
    std::uint64_t index = 0;  // Area
    bool operator==(const AreaRow&) const = default;
};

struct UpdateRow {
    enum class Kind : std::uint8_t { Back, Get, Automatic };
    Kind kind = Kind::Back;
    std::uint64_t channel = 0;  // Get: 0 release, 1 dev
    bool operator==(const UpdateRow&) const = default;
};

struct AreaAct {
    enum class Tag : std::uint8_t {
        SaveSelection,
        SetDetail,
        Download,
        Cancel,
        DownloadAgain,
        Share,
        ShowSelection,
        Delete,
    };
    Tag tag = Tag::SaveSelection;
    std::uint8_t level = 0;
    std::uint64_t index = 0;
    bool operator==(const AreaAct&) const = default;
};

struct UpdateAct {
    enum class Tag : std::uint8_t { Check, Get, Automatic };
    Tag tag = Tag::Check;
    bool on = false;            // Automatic
    std::uint64_t channel = 0;  // Get
    bool operator==(const UpdateAct&) const = default;
};

struct UpdateChannel {
    std::string title, line;
    bool actionable = false;
    bool operator==(const UpdateChannel&) const = default;
};

struct UpdatesView {
    std::string version;
    UpdateChannel release_channel, dev_channel;
    std::string status;
    std::optional<float> progress;
    bool automatic = false;
    bool operator==(const UpdatesView&) const = default;
};

struct Circle {
    float x = 0, y = 0, r = 0;
    bool operator==(const Circle&) const = default;
};

struct Point {
    float x = 0, y = 0;
};

// A list that scrolls by dragging (the main list, the editor, and the Areas and Themes pages once
// their rows run past the frame): a press on it waits for the release, where the row under it
// acts unless the motion scrolled.
struct Scroll {
    Point press;
    std::uint8_t state = 2;  // 0 pressed, 1 scrolling, 2 no press
    float offset = 0, max_offset = 0;

    void start(float x, float y) {
        press = {x, y};
        state = 0;
    }
    // Motion of a press: past the slop it scrolls. Whether the press is this list's.
    bool follow(float x, float y);
    // Whether a press ended without scrolling; ends it either way.
    bool end() {
        const bool tapped = state == 0;
        state = 2;
        return tapped;
    }
};

// A row of a page's list as painting left it: centre y and half height.
struct Band {
    float y = 0, half = 0;
    bool hit(float py) const { return py - y <= half && y - py <= half; }
};
// Such a row with what it does.
template <typename T>
struct ListRow {
    Band band;
    T what{};
};

// The row's state in the lent records.
bool get(const LayerMask& mask, const Controls& c, Layer layer);
// Writes the row's state: the tool and travel rows are radio groups, the one-shots set their
// flag whatever `on` is, the rows that open pages do nothing.
void set(LayerMask& mask, Controls& c, Layer layer, bool on);
// Rows drawn dimmed that a tap leaves alone, by the other switches.
bool disabled(const LayerMask& mask, const Controls& c, Layer layer);

// The value slider k of a theme field stands for at position x (0..1), in the field's units.
float slider_val(std::uint8_t field, std::size_t k, float x);

// Samples the application asks of the measure profile for a frame width.
std::uint64_t strip_samples(std::uint64_t width);

// The view numbers the application hands to every paint.
struct Readout {
    std::optional<float> elevation;
    std::optional<float> phone_heading;
    double latitude = 0, longitude = 0;
    double heading = 0;
    double metres_per_pixel = 0;
    std::uint64_t cells = 0;
    std::uint64_t cache_bytes = 0;
    std::uint64_t cache_max = 0;
    float gps_height = 0;
    std::uint32_t gps_state = 2;  // 0 height, 1 height with accuracy, 2 none
    float gps_accuracy = 0;
    float frame_ms = 0;
};

// A text as the panel drew it, for a test to read.
struct DrawnText {
    std::string text;
    float x = 0, y = 0, size = 0;
    std::uint32_t colour = 0;
    vellum::text::Align align = vellum::text::Align::Left;
};

// The handle's picture at a diameter in pixels (stored words, diameter squared of them).
using HandleImage = std::function<std::vector<std::uint32_t>(std::uint32_t diameter)>;

// The smallest cache budget, at the cache slider's left end: 64 MiB.
inline constexpr std::uint64_t MIN_CACHE_BUDGET = 67108864;

struct Panel {
    std::vector<Page> pages{Page{}};
    bool open = false;
    std::array<vellum::widgets::checkbox::Checkbox, ROW_COUNT> rows;
    std::uint16_t next_id = 0;
    // The four ids every slider page reuses: slider k has slider_ids + k.
    vellum::HitId slider_ids = 0;
    vellum::text::TextRenderer text;
    // The widths of texts the sheet's pages drew lately, by size and text: whether a text fits
    // is asked every frame, and a second layout of each text doubled the cost of its drawing.
    std::unordered_map<std::string, float> text_widths;
    std::vector<std::uint32_t> pixels;
    // What the last paint touched; the rest of the buffer is zero.
    vellum::paint::Rect painted{};
    bool painted_valid = false;
    std::uint64_t width = 0, height = 0;
    float ru = 1;
    float unit = 16;
    float sheet_width = 0;
    Circle handle;
    std::optional<Circle> host_orb;
    // The rows at the frame's bottom that the window's status line covers: the measure strip
    // keeps its labels and profile above them.
    float status_height = 0;
    std::optional<Circle> strip_close;
    // The measure strip's message lines while it is drawn (set by paint): its height follows
    // from them and the unit, so the layout knows what of the sheet it covers.
    std::optional<std::size_t> strip_lines;
    // The measure strip's top edge while it is drawn: it lies in front of the sheet, so a press
    // on it must not reach the rows or the cache slider hidden behind it, and the lists scroll
    // their last rows up above it.
    std::optional<float> strip_top;
    bool close_measure = false;
    float list_top = 0, list_bottom = 0;
    Scroll list;
    struct {
        float left = 0, y = 0, half = 0;
    } theme_row;
    struct {
        float left = 0, y = 0, width = 0;
    } cache_slider;
    std::uint64_t cache_max = MIN_CACHE_BUDGET + 1;
    bool cache_drag = false;
    std::optional<Row> edit_hit;
    Scroll edit_list;
    // The Areas page's list of saved areas, once it runs past the frame.
    Scroll area_list;
    // The Themes page's rows, once copies of themes run them past the frame, and the number of
    // themes at the press, so that a release on a row painted from a longer list chooses nothing.
    Scroll theme_list;
    std::size_t pressed_theme_count = 0;
    std::vector<Band> theme_rows;
    std::vector<ListRow<Row>> edit_rows;
    std::vector<ListRow<AreaRow>> area_rows;
    std::vector<ListRow<UpdateRow>> update_rows;
    std::vector<vellum::widgets::slider::Slider> sliders;
    std::optional<std::size_t> active;
    std::array<float, 4> values{};
    std::vector<ThemeEdit> theme_edits;
    std::vector<AreaAct> area_acts;
    std::vector<UpdateAct> update_acts;
    tarnic_engine::areas::AreasView areas;
    UpdatesView updates;
    std::optional<vellum::host::icon::Icon> logo;
    struct {
        std::uint32_t diameter = 0;
        std::vector<std::uint32_t> pixels;
        // What the last paint touched; the rest of the buffer is zero.
        vellum::paint::Rect painted{};
        bool painted_valid = false;
    } logo_cache;

    // The checkbox rows (ids 1 to 31), the four slider ids, the logo when one decodes.
    explicit Panel(std::optional<vellum::host::icon::Icon> logo = std::nullopt);

    const Page& top() const { return pages.back(); }

    // The geometry for a frame: unit, handle, sheet, strip top, list band, rows, scroll limit,
    // cache slider.
    void layout(std::uint64_t w, std::uint64_t h);
    // The unit the layout takes for a frame of w x h.
    float unit_at(std::uint64_t w, std::uint64_t h) const;
    // Clamped to 0.125..3; kept unless it moves by more than 0.0001.
    void set_ru(float scale);
    void set_host_orb(std::optional<Circle> orb);
    // Negative or not a number counts as none.
    void set_status_height(float covered);
    void set_updates(UpdatesView view);
    // Opens the sheet on the detail page of an area with its Detail slider at `level`.
    void show_area(std::uint64_t index, std::uint8_t level);
    void open_pen(std::uint32_t pen);
    void open_area_slider(std::uint8_t level);
    void open_field(std::uint8_t field, std::uint8_t sub, const std::array<float, 4>& current);
    // Removes the top page (the editor's removal queues Leave); Main stays at the bottom.
    void pop();

    // Redraws the whole buffer for a frame of w x h and returns it (w x h stored words; empty
    // when either is 0). Also writes the row lists, the strip's close button and cache_max that
    // the next input uses.
    std::span<const std::uint32_t> paint(std::uint64_t w, std::uint64_t h, const LayerMask& mask,
                                         const Controls& c, const Readout& readout,
                                         const tarnic_engine::MeasureView* measure,
                                         std::span<const tarnic_engine::theme::Theme> themes,
                                         const tarnic_engine::areas::AreasView& areas_view,
                                         const HandleImage& image = {});
    // The buffer over a 0x00RRGGBB frame of w x h; nothing unless both hold w x h words.
    void composite_rgb(std::span<std::uint32_t> frame, std::uint64_t w, std::uint64_t h) const;

    // Where texts go for tests: every drawn text is appended while set.
    std::vector<DrawnText>* text_log = nullptr;

    // Input (frame pixels). Whether the panel took the press or motion.
    bool tap(std::uint64_t w, std::uint64_t h, LayerMask& mask, Controls& c,
             std::span<const tarnic_engine::theme::Theme> themes, float x, float y);
    bool drag(float x, float y, Controls& c);
    // Whether a layer row was switched.
    bool release(LayerMask& mask, Controls& c);
    // Whether the sheet was open.
    bool back();
    bool slider_press(float x, float y, Controls& c);
    void slider_set(float x, Controls& c);

  private:
    // Where a page's rows stop being seen: the frame's bottom, or the strip's top above it.
    float page_bottom() const;
    void paint_handle(const HandleImage& image);
    void paint_strip(const tarnic_engine::MeasureView& m, float top_y);
    void paint_main(const LayerMask& mask, const Controls& c, const Readout& r,
                    std::span<const tarnic_engine::theme::Theme> themes);
    void paint_page(const Controls& c, std::span<const tarnic_engine::theme::Theme> themes);
    void paint_themes(const Controls& c, std::span<const tarnic_engine::theme::Theme> themes);
    // The editor of a theme: its rows and the new edit_max_scroll.
    void paint_edit(const tarnic_engine::theme::Theme& theme);
    void paint_sliders(const Page& page, const Controls& c);
    void paint_areas();
    void paint_area_detail(std::uint64_t index);
    void paint_updates();
    void replace_sliders(std::size_t count);
    void tap_page(float x, float y, Controls& c,
                  std::span<const tarnic_engine::theme::Theme> themes);
    void tap_area_detail(float x, float y, std::uint64_t index);
    void open_area(std::uint64_t index);
    // The action of the Themes page's row j; true when it chose a theme.
    bool act_on_theme_row(std::size_t j, Controls& c, std::size_t theme_count);
    bool release_main(LayerMask& mask, Controls& c);
    void release_editor();
    std::optional<std::size_t> hit_slider(float x, float y) const;
};

}  // namespace tarnic_panel
