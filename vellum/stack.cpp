/*
 * Runs a stack program over equally sized layers. Layer and Solid push pixel buffers, and Under
 * pops the top and composes it under the new top. The final top becomes the cached result that
 * evaluate returns until a layer the program reads turns dirty. Buffers move between stack_,
 * cached_ and pool_ rather than being freed, so repeated runs reuse storage; release is the single
 * way into the pool. set_program, resize and composed_elsewhere drop the cache, so the next
 * evaluate runs again.
 */
#include "vellum/stack.hpp"

#include <algorithm>
#include <utility>

#include "platform/core/check.hpp"
#include "platform/core/format.hpp"
#include "vellum/paint/flatten.hpp"

namespace vellum::stack {

std::size_t StackCompositor::new_layer() {
    layers_.push_back({std::vector<std::uint32_t>(pixel_count_, 0u), true});
    return layers_.size() - 1;
}

void StackCompositor::set_program(std::vector<StackOp> program) {
    program_ = std::move(program);
    // The dropped result goes to the pool rather than being freed.
    release(std::exchange(cached_, {}));
}

void StackCompositor::resize(std::size_t pixel_count) {
    pixel_count_ = pixel_count;
    for (StackLayer& layer : layers_) {
        // Pooled buffers keep their old lengths; every path that takes one sets its length to
        // pixel_count_ before use.
        layer.pixels.assign(pixel_count, 0u);
        layer.dirty = true;
    }
    release(std::exchange(cached_, {}));
}

bool StackCompositor::needs_run() const {
    if (cached_.empty()) return true;
    // Out-of-range indices are not reported here; run reports them through layer_pixels.
    return std::ranges::any_of(program_, [&](const StackOp& op) {
        return op.kind == StackOp::Kind::Layer && op.value < layers_.size() &&
               layers_[op.value].dirty;
    });
}

std::span<const std::uint32_t> StackCompositor::evaluate() {
    // An empty program returns before any run, so dirty flags are left as they are.
    if (program_.empty()) return {};
    if (needs_run()) run();
    return cached_;
}

void StackCompositor::composed_elsewhere() {
    for (StackLayer& layer : layers_)
        layer.dirty = false;
    release(std::exchange(cached_, {}));
}

void StackCompositor::run() {
    // Buffers still on the stack go back to the pool before the program starts.
    while (!stack_.empty()) {
        release(std::move(stack_.back()));
        stack_.pop_back();
    }
    for (std::size_t step = 0; step < program_.size(); ++step) {
        const StackOp& op = program_[step];
        switch (op.kind) {
            case StackOp::Kind::Layer: {
                const std::vector<std::uint32_t>& src = layer_pixels(op.value);
                // Layer, Layer, Under(0): the two layers are composed straight into one buffer,
                // without the copy of the front layer that the next step would read back.
                if (step + 2 < program_.size() && program_[step + 1].kind == StackOp::Kind::Layer &&
                    program_[step + 2] == StackOp::under(0)) {
                    // Worked: Layer 0, Layer 1, Under(0) pushes one buffer holding layer 0 over
                    // layer 1 and skips both following steps. With any other mode this branch is
                    // skipped, and the second layer is composed in place by the branch below.
                    const std::vector<std::uint32_t>& back = layer_pixels(program_[step + 1].value);
                    std::vector<std::uint32_t> buf = take_pooled();
                    // resize fixes the length of a pooled buffer of any earlier size.
                    buf.resize(pixel_count_);
                    paint::flatten_premult_into(buf, src, back);
                    stack_.push_back(std::move(buf));
                    step += 2;
                    break;
                }
                // A layer that is at once composed under the top is read in place: its copy
                // would be released right after.
                if (step + 1 < program_.size() && program_[step + 1].kind == StackOp::Kind::Under &&
                    !stack_.empty()) {
                    paint::flatten(stack_.back(), src,
                                   static_cast<std::uint8_t>(program_[step + 1].value));
                    ++step;
                    break;
                }
                // A pooled buffer taken over by the copy: zeroing it first would only be
                // overwritten.
                std::vector<std::uint32_t> buf = take_pooled();
                buf.assign(src.begin(), src.end());
                stack_.push_back(std::move(buf));
                break;
            }
            case StackOp::Kind::Solid: {
                std::vector<std::uint32_t> buf = acquire_buf();
                std::ranges::fill(buf, op.value);
                stack_.push_back(std::move(buf));
                break;
            }
            case StackOp::Kind::Under: {
                // Under needs two buffers: the popped one goes under the one below it.
                if (stack_.size() < 2) platform::fatal("Stack underflow on Under");
                std::vector<std::uint32_t> back = std::move(stack_.back());
                stack_.pop_back();
                paint::flatten(stack_.back(), back, static_cast<std::uint8_t>(op.value));
                release(std::move(back));
                break;
            }
        }
    }
    for (StackLayer& layer : layers_)
        layer.dirty = false;
    if (stack_.empty()) return;
    // A non-empty program always leaves at least one buffer, because only Under shrinks the stack
    // and it needs two. The top becomes the result, the old cached buffer goes to the pool, and
    // anything below the top is released.
    release(std::exchange(cached_, std::move(stack_.back())));
    stack_.pop_back();
    while (!stack_.empty()) {
        release(std::move(stack_.back()));
        stack_.pop_back();
    }
}

std::vector<std::uint32_t> StackCompositor::take_pooled() {
    std::vector<std::uint32_t> buf;
    // Only buffers with capacity are pooled, so an empty return means the caller's assign or
    // resize allocates.
    if (!pool_.empty()) {
        buf = std::move(pool_.back());
        pool_.pop_back();
    }
    return buf;
}

std::vector<std::uint32_t> StackCompositor::acquire_buf() {
    std::vector<std::uint32_t> buf = take_pooled();
    buf.assign(pixel_count_, 0u);
    return buf;
}

const std::vector<std::uint32_t>& StackCompositor::layer_pixels(std::size_t index) const {
    if (index >= layers_.size()) {
        platform::fatal(
            platform::format("stack program reads layer {} of {}", index, layers_.size()));
    }
    const std::vector<std::uint32_t>& src = layers_[index].pixels;
    if (src.size() != pixel_count_) {
        platform::fatal(
            platform::format("layer {} holds {} pixels, not {}", index, src.size(), pixel_count_));
    }
    return src;
}

void StackCompositor::release(std::vector<std::uint32_t>&& buf) {
    // Vectors without capacity, such as an empty cached_ on the first run, are dropped rather than
    // pooled.
    if (buf.capacity() > 0) pool_.push_back(std::move(buf));
}

}  // namespace vellum::stack
