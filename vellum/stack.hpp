#pragma once
// A set of equally sized pixel layers combined by a small stack program, re-run only when a layer
// it reads has changed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vellum::stack {

struct StackLayer {
    std::vector<std::uint32_t> pixels;
    bool dirty = true;
};

// One step of a stack program.
struct StackOp {
    enum class Kind : std::uint8_t {
        Layer,  // push a copy of layer `value`
        Solid,  // push a buffer filled with the working pixel `value`
        Under,  // pop the top buffer and compose it under the new top with blend mode `value`
    };
    Kind kind;
    std::uint32_t value;

    static constexpr StackOp layer(std::size_t index) {
        return {Kind::Layer, static_cast<std::uint32_t>(index)};
    }
    static constexpr StackOp solid(std::uint32_t word) { return {Kind::Solid, word}; }
    static constexpr StackOp under(std::uint8_t mode) { return {Kind::Under, mode}; }
    bool operator==(const StackOp&) const = default;
};

class StackCompositor {
  public:
    // Appends a zeroed, dirty layer of the pixel count; returns its index.
    std::size_t new_layer();
    // Replaces the program and drops the cached result.
    void set_program(std::vector<StackOp> program);
    // Sets a new pixel count: every layer cleared to zeros and dirty, the cached result dropped.
    void resize(std::size_t pixel_count);

    // The composed picture (pixel-count words, empty for an empty program), running the program
    // only when a layer it reads is dirty or no result is cached. Clears every dirty flag.
    std::span<const std::uint32_t> evaluate();

    // For a caller that composed the layers itself, on a faster path of its own: clears every
    // dirty flag and drops the cached result, so the next evaluate runs the program again.
    void composed_elsewhere();

    const std::vector<StackOp>& program() const { return program_; }
    std::vector<StackLayer>& layers() { return layers_; }
    const std::vector<StackLayer>& layers() const { return layers_; }
    std::size_t pixel_count() const { return pixel_count_; }
    // Buffers held for reuse (observable so tests can see that runs stop allocating).
    std::size_t pooled() const { return pool_.size(); }

  private:
    bool needs_run() const;
    void run();
    std::vector<std::uint32_t> acquire_buf();
    // A spare buffer of any length (empty when there is none).
    std::vector<std::uint32_t> take_pooled();
    // Layer `index`'s pixels; ends the calling thread for a missing or mis-sized layer.
    const std::vector<std::uint32_t>& layer_pixels(std::size_t index) const;
    void release(std::vector<std::uint32_t>&& buf);

    std::vector<StackLayer> layers_;
    std::vector<StackOp> program_;
    std::vector<std::vector<std::uint32_t>> stack_;
    std::vector<std::vector<std::uint32_t>> pool_;
    std::vector<std::uint32_t> cached_;
    std::size_t pixel_count_ = 0;
};

}  // namespace vellum::stack
