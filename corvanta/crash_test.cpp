// Crash injection: a scenario's every device write, flush and growth is recorded; for every cut
// point the images a crash could leave are opened (the plain open, never the repairing one) and
// must show every batch acknowledged before the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>

#include "corvanta/replicate.hpp"
#include "corvanta/testing/recorder.hpp"
#include "corvanta/vault.hpp"

namespace corvanta::vault {
namespace {

using block::BorrowedDev;
using hamt::Key;
using testing::Image;
using testing::OverlayDev;
using testing::Recorded;
using testing::Recording;
using testing::RecordingDev;
using wqz::Bytes;

constexpr std::uint8_t RING_SHIFT = 4;            // 16 ring slots: the ring laps many times
constexpr std::uint64_t TRACT_BLOCKS = 16 + 112;  // a tract small enough to reap and grow
constexpr std::uint8_t KEYS = 14;
constexpr std::size_t ROUNDS = 26;

using Records = std::map<std::uint8_t, Bytes>;

Key crash_key(std::uint8_t v) {
    Key k{};
    k[0] = static_cast<std::uint8_t>(v * 37);
    k[1] = v;
    return k;
}

// The recorded run: where each batch began and ended in the recording, and what the vault held
// after each.
struct Scenario {
    std::shared_ptr<Recording> log = std::make_shared<Recording>();
    struct Span {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    std::vector<Span> batches;
    std::vector<std::vector<BatchOp>> ops;   // what each batch asked for
    std::vector<Records> states{Records{}};  // states[j]: after the first j batches
};

void record(Scenario& s) {
    auto v = Vault::open(Mirror(std::make_unique<RecordingDev>(TRACT_BLOCKS, 0, s.log),
                                std::make_unique<RecordingDev>(TRACT_BLOCKS, 1, s.log)),
                         RING_SHIFT, 1, false);
    ASSERT_TRUE(v) << v.error().display();
    std::mt19937_64 rng(2718);
    // Lone blocks of several sizes, and values of 2 to 6 furrows.
    constexpr std::array<std::size_t, 7> SIZES = {0, 40, 900, 3900, 5200, 13000, 21000};
    std::uint64_t now = 2;
    Records model;
    bool reaped = false;
    for (std::size_t round = 0; round < ROUNDS; ++round) {
        if (round == 9) {
            ASSERT_TRUE(v->grow(2 * v->tract.size, ++now));
        }
        if (round == 15) reaped = *v->reap_one_window(++now) || reaped;
        std::vector<BatchOp> batch;
        const std::size_t n = 1 + rng() % 6;
        for (std::size_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::uint8_t>(rng() % KEYS);
            if (rng() % 4 == 0) {
                batch.push_back({crash_key(k), std::nullopt});
                continue;
            }
            Bytes value(SIZES[rng() % SIZES.size()]);
            for (auto& b : value)
                b = static_cast<std::uint8_t>(rng());
            batch.push_back({crash_key(k), std::move(value)});
        }
        const std::uint64_t reap_before = v->tract.reap;
        const std::size_t start = s.log->size();
        auto r = v->apply_batch(batch, ++now);
        ASSERT_TRUE(r) << "round " << round << ": " << r.error().display();
        s.batches.push_back({start, s.log->size()});
        s.ops.push_back(batch);
        reaped = reaped || v->tract.reap != reap_before;
        for (const auto& op : batch) {
            const std::uint8_t k = op.key[1];
            if (op.value) {
                model[k] = op.value.copy();
            } else {
                model.erase(k);
            }
        }
        s.states.push_back(model);
    }
    // The scenario must have done what it is meant to cover.
    EXPECT_GT(v->tract.size, TRACT_BLOCKS - 16) << "no growth";
    EXPECT_TRUE(reaped) << "no reaping";
    std::size_t run = 0, widest = 0;
    for (const auto& op : s.log->ops) {
        if (op.device != 1) continue;
        run = op.kind == Recorded::Kind::Write ? run + 1 : 0;
        widest = std::max(widest, run);
    }
    EXPECT_GE(widest, 4u) << "no batch wide enough for the mirror's second writer";
}

// What a cut may show: the state after `acked` batches; a key that the batch in flight touches
// may also show any value that the batch gave it on the way (a batch that needed room commits
// its earlier operations before its last one, and is not acknowledged until that).
struct Expect {
    std::size_t acked = 0;
    bool in_flight = false;
    bool operator==(const Expect&) const = default;
};

Expect expect_at(const Scenario& s, std::size_t cut) {
    Expect e;
    while (e.acked < s.batches.size() && s.batches[e.acked].end <= cut)
        ++e.acked;
    e.in_flight = e.acked < s.batches.size() && s.batches[e.acked].start < cut;
    return e;
}

::testing::AssertionResult opens(OverlayDev& a, OverlayDev& b, const Scenario& s, Expect e,
                                 bool replicate) {
    if (replicate) {
        if (auto r = verified_replicate(a, b, RING_SHIFT); !r)
            return ::testing::AssertionFailure() << "replication: " << r.error().display();
    }
    auto v = Vault::open(Mirror(std::make_unique<BorrowedDev>(a), std::make_unique<BorrowedDev>(b)),
                         RING_SHIFT, 1000, false);
    if (!v) return ::testing::AssertionFailure() << "open: " << v.error().display();
    const Records& before = s.states[e.acked];
    auto in_flight = [&](std::uint8_t k, const std::optional<Bytes>& got) {
        if (!e.in_flight) return false;
        return std::ranges::any_of(s.ops[e.acked], [&](const BatchOp& op) {
            return op.key == crash_key(k) && op.value == got;
        });
    };
    for (std::uint8_t k = 0; k < KEYS; ++k) {
        auto got = v->get(crash_key(k));
        if (!got)
            return ::testing::AssertionFailure()
                   << "key " << int(k) << ": " << got.error().display();
        auto held = before.find(k);
        if (*got == (held == before.end() ? std::optional<Bytes>{} : held->second)) continue;
        if (in_flight(k, *got)) continue;
        return ::testing::AssertionFailure()
               << "key " << int(k) << " reads "
               << (*got ? std::to_string((*got)->size()) + " bytes" : "absent") << " after "
               << e.acked << " acknowledged batches" << (e.in_flight ? " (one in flight)" : "");
    }
    return ::testing::AssertionSuccess();
}

// The block as a torn write leaves it: the new bytes up to `at`, the old ones after.
Block torn(const Block& old, const Block& next, std::size_t at) {
    Block out = old;
    std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(at), out.begin());
    return out;
}

// What wrote each block of an image: 0 for a block never written (zeros), else one more than the
// index of the recorded write. Equal tags mean equal bytes, so two views of the recording can be
// compared block by block without comparing the blocks.
using Tag = std::uint64_t;
constexpr Tag TORN = Tag{1} << 63;  // or'ed into the tag of the write a view shows torn

struct Tagged {
    Image image;
    std::vector<Tag> tags;

    void apply(const Recorded& op, std::size_t index) {
        image.apply(op);
        tags.resize(image.blocks.size(), 0);
        if (op.kind == Recorded::Kind::Write) tags.at(op.lba) = index + 1;
    }
};

// The images a check opens: one per device, with at most one block of one of them torn.
struct View {
    std::array<const Tagged*, 2> images;
    const Recorded* tear = nullptr;
    Tag tear_tag = 0;

    Tag tag(std::size_t d, std::uint64_t lba) const {
        if (tear && static_cast<std::size_t>(tear->device) == d && tear->lba == lba)
            return tear_tag;
        const auto& tags = images[d]->tags;
        return lba < tags.size() ? tags[lba] : 0;
    }
    std::array<std::uint64_t, 2> lengths() const {
        return {images[0]->image.blocks.size(), images[1]->image.blocks.size()};
    }
};

// Opening is deterministic: it depends on the device lengths and on the blocks it reads. So a
// view whose devices have the lengths of one already opened (with the same expectation), and
// whose blocks that open read are those it read, would open and read the same; the view is
// checked by that open. The four ways a cut can leave the devices often show the same blocks
// (everything written was flushed), and most writes land on blocks an open does not read, which
// keeps the test at a few hundred opens for thousands of views.
struct Opened {
    struct Read {
        std::size_t device;
        std::uint64_t lba;
        Tag tag;
    };
    std::array<std::uint64_t, 2> lengths;
    std::vector<Read> reads;

    bool covers(const View& v) const {
        return lengths == v.lengths() && std::ranges::all_of(reads, [&](const Read& r) {
                   return v.tag(r.device, r.lba) == r.tag;
               });
    }
};

// The opens made for one expectation (they change together: an expectation holds for a run of
// cuts).
struct OpenedFor {
    Expect expect{~std::size_t{0}, false};
    std::vector<Opened> opens;
    std::size_t opened = 0;  // in all
};

// Opens the view unless an earlier open covers it.
::testing::AssertionResult check(OpenedFor& done, const View& view, const Scenario& s, Expect e,
                                 std::size_t tear_at, bool replicate) {
    if (!(done.expect == e)) {
        done.expect = e;
        done.opens.clear();
    }
    if (view.tear) {
        const auto d = static_cast<std::size_t>(view.tear->device);
        const Block& old = view.images[d]->image.blocks.at(view.tear->lba);
        // A tear that leaves the block as it was leaves the view that was just checked.
        if (torn(old, view.tear->data, tear_at) == old) return ::testing::AssertionSuccess();
    }
    if (std::ranges::any_of(done.opens, [&](const Opened& o) { return o.covers(view); }))
        return ::testing::AssertionSuccess();
    OverlayDev a(view.images[0]->image), b(view.images[1]->image);
    Opened o{view.lengths(), {}};
    if (view.tear) {
        const auto d = static_cast<std::size_t>(view.tear->device);
        (d == 0 ? a : b)
            .put(view.tear->lba,
                 torn(view.images[d]->image.blocks.at(view.tear->lba), view.tear->data, tear_at));
        // The overlay does not note reads of a block put on it: taken as read.
        o.reads.push_back({d, view.tear->lba, view.tear_tag});
    }
    ++done.opened;
    auto result = opens(a, b, s, e, replicate);
    for (std::size_t d = 0; d < 2; ++d)
        for (const auto lba : (d == 0 ? a : b).read_from_image())
            o.reads.push_back({d, lba, view.tag(d, lba)});
    done.opens.push_back(std::move(o));
    return result;
}

// What a crash at a cut leaves of one device's writes: all of them (the disk wrote back everything
// before the power went), or only what a flush made durable (growth is durable at once).
enum class Kept : std::uint8_t { Written, Durable };

// The crash images of a cut. The two files are written back independently: a write that one of them
// has not flushed may have reached its disk while the other's has not, whatever order the threads
// that wrote them happened to run in. So the mixed images are checked at every cut too, not only
// when a run's thread timing flushed one device first.
struct Mix {
    std::array<Kept, 2> kept;
    const char* what;
};
constexpr std::array<Mix, 4> MIXES = {{
    {{Kept::Written, Kept::Written}, "later writes dropped"},
    {{Kept::Durable, Kept::Durable}, "unflushed writes dropped"},
    {{Kept::Durable, Kept::Written}, "the primary's unflushed writes dropped"},
    {{Kept::Written, Kept::Durable}, "the mirror's unflushed writes dropped"},
}};

// Runs the cut loop over a recorded scenario; with `replicate`, each image pair is first
// reconciled as the flat store does before it opens.
void every_cut(const Scenario& s, bool replicate) {
    const auto& ops = s.log->ops;
    const Tagged blank{Image{std::vector<Block>(TRACT_BLOCKS)}, std::vector<Tag>(TRACT_BLOCKS, 0)};
    std::array<Tagged, 2> written{blank, blank};
    std::array<Tagged, 2> durable = written;
    auto image = [&](Kept k, std::size_t d) -> const Tagged* {
        return k == Kept::Written ? &written[d] : &durable[d];
    };
    std::array<std::vector<std::size_t>, 2> pending;
    OpenedFor done;
    for (std::size_t cut = 0; cut <= ops.size(); ++cut) {
        const Expect e = expect_at(s, cut);
        for (std::size_t m = 0; m < MIXES.size(); ++m) {
            View view{{image(MIXES[m].kept[0], 0), image(MIXES[m].kept[1], 1)}};
            ASSERT_TRUE(check(done, view, s, e, 0, replicate))
                << MIXES[m].what << ", cut " << cut << " of " << ops.size();
            if (m == 0 && cut < ops.size() && ops[cut].kind == Recorded::Kind::Write) {
                // Torn inside the header (a spine entry or small document loses its seal) or
                // halfway.
                const std::size_t at = cut % 2 == 0 ? 64 : BLOCK_SIZE / 2;
                view.tear = &ops[cut];
                view.tear_tag = (cut + 1) | TORN;
                ASSERT_TRUE(check(done, view, s, e, at, replicate))
                    << "write torn at byte " << at << ", cut " << cut << " of " << ops.size();
            }
        }
        if (cut == ops.size()) break;
        const Recorded& op = ops[cut];
        const auto d = static_cast<std::size_t>(op.device);
        written[d].apply(op, cut);
        if (op.kind == Recorded::Kind::Write) pending[d].push_back(cut);
        if (op.kind == Recorded::Kind::Grow) durable[d].apply(op, cut);
        if (op.kind == Recorded::Kind::Flush) {
            for (const std::size_t w : pending[d])
                durable[d].apply(ops[w], w);
            pending[d].clear();
        }
    }
    EXPECT_EQ(expect_at(s, ops.size()).acked, s.batches.size());
    ::testing::Test::RecordProperty("cuts", static_cast<int>(ops.size()));
    ::testing::Test::RecordProperty("opened", static_cast<int>(done.opened));
}

class Crash : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<Scenario>();
        record(*scenario_);
    }
    static void TearDownTestSuite() { scenario_.reset(); }
    void SetUp() override {
        if (!scenario_ || scenario_->batches.size() != ROUNDS)
            GTEST_SKIP() << "the scenario did not record";
    }
    static std::unique_ptr<Scenario> scenario_;
};
std::unique_ptr<Scenario> Crash::scenario_;

TEST_F(Crash, EveryCutOpensWithEveryAcknowledgedBatch) {
    every_cut(*scenario_, false);
}

// The flat store reconciles the two files before it opens them; that must not lose anything
// either, whichever device a crash left ahead.
TEST_F(Crash, EveryCutOpensAfterReplication) {
    every_cut(*scenario_, true);
}

}  // namespace
}  // namespace corvanta::vault
