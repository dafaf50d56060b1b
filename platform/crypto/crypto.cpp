/*
 * Wraps libsodium for Ed25519 keys and signatures, the two IETF ChaCha20-Poly1305 AEADs and random
 * bytes, with every entry point calling ensure_init before it touches libsodium. Both AEAD
 * variants go through aead_seal and aead_open, which take the libsodium function as a pointer and
 * differ only in the nonce length that each public signature fixes. Random bytes come either
 * straight from libsodium or from a per-thread page filled by getrandom and marked to be wiped in
 * a forked child. When that page cannot be set up, or a request is larger than it, the direct path
 * serves instead.
 */
#include "platform/crypto/crypto.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/check.hpp"

namespace platform::crypto {
namespace {

// libsodium must be initialised before its first use; the result is remembered so later calls
// cost one atomic load. Failing here means no safe random source: the program cannot go on.
void ensure_init() {
    // A function-local static is initialised exactly once even when several threads arrive
    // together, so sodium_init never runs twice concurrently.
    static const bool ready = [] {
        if (sodium_init() < 0) {
            platform::fatal("crypto: libsodium failed to initialise");
        }
        return true;
    }();
    (void)ready;
}

constexpr std::size_t TAG = crypto_aead_chacha20poly1305_IETF_ABYTES;
// Both constructions append a tag of the same length, so one constant sizes buffers and checks
// lengths for either.
static_assert(TAG == crypto_aead_xchacha20poly1305_ietf_ABYTES);

// The two IETF AEAD constructions share one calling convention and differ only in nonce length,
// which the public signatures already pin down. The types are spelled out: decltype of the
// libsodium functions would carry their attributes along.
using AeadSeal = int (*)(unsigned char* c, unsigned long long* clen, const unsigned char* m,
                         unsigned long long mlen, const unsigned char* ad, unsigned long long adlen,
                         const unsigned char* nsec, const unsigned char* npub,
                         const unsigned char* k);
using AeadOpen = int (*)(unsigned char* m, unsigned long long* mlen, unsigned char* nsec,
                         const unsigned char* c, unsigned long long clen, const unsigned char* ad,
                         unsigned long long adlen, const unsigned char* npub,
                         const unsigned char* k);

Bytes aead_seal(AeadSeal seal, std::span<const std::uint8_t> plain,
                std::span<const std::uint8_t> ad, const std::uint8_t* nonce,
                std::span<const std::uint8_t, 32> key) {
    ensure_init();
    // Sized for the whole ciphertext up front; libsodium writes the encrypted bytes followed by
    // the tag into it.
    Bytes out(plain.size() + TAG);
    unsigned long long len = 0;
    seal(out.data(), &len, plain.data(), plain.size(), ad.data(), ad.size(), nullptr, nonce,
         key.data());
    // The length libsodium reports is the plaintext length plus TAG, which the buffer was already
    // sized to hold.
    out.resize(static_cast<std::size_t>(len));
    return out;
}

[[nodiscard]] std::expected<Bytes, std::string> aead_open(AeadOpen unseal,
                                                          std::span<const std::uint8_t> cipher,
                                                          std::span<const std::uint8_t> ad,
                                                          const std::uint8_t* nonce,
                                                          std::span<const std::uint8_t, 32> key) {
    ensure_init();
    // Checked before the subtraction below, which on an unsigned size would otherwise wrap to a
    // huge allocation. For example, a 15-byte input is refused here, and an exactly 16-byte input
    // opens to an empty plaintext.
    if (cipher.size() < TAG) return std::unexpected("ciphertext shorter than its tag");
    Bytes out(cipher.size() - TAG);
    unsigned long long len = 0;
    // libsodium returns nonzero when the tag does not match the ciphertext, the associated data,
    // the nonce or the key; all of these produce the same error string.
    if (unseal(out.data(), &len, nullptr, cipher.data(), cipher.size(), ad.data(), ad.size(), nonce,
               key.data()) != 0)
        return std::unexpected("authentication failed");
    out.resize(static_cast<std::size_t>(len));
    return out;
}

}  // namespace

bool ed25519_public_key_valid(std::span<const std::uint8_t> public_key) {
    ensure_init();
    // The length is checked first because libsodium reads a fixed 32 bytes from the pointer. The
    // point check returns 1 only when libsodium accepts the encoding; the tests expect all-zero,
    // off-curve and non-canonical keys to be refused.
    if (public_key.size() != crypto_sign_PUBLICKEYBYTES) return false;
    return crypto_core_ed25519_is_valid_point(public_key.data()) == 1;
}

bool ed25519_verify(std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t> public_key) {
    ensure_init();
    // Both lengths are checked before libsodium reads fixed-size buffers, so a short span yields
    // false rather than an out-of-bounds read.
    if (signature.size() != crypto_sign_BYTES || public_key.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       public_key.data()) == 0;
}

Ed25519Keypair ed25519_keypair() {
    ensure_init();
    Ed25519Keypair kp{};
    // Draws a fresh seed from libsodium's random source and writes the public key into both
    // outputs, since the secret key ends with it.
    crypto_sign_keypair(kp.public_key.data(), kp.secret_key.data());
    return kp;
}

Ed25519Keypair ed25519_keypair_from_seed(std::span<const std::uint8_t, 32> seed) {
    ensure_init();
    Ed25519Keypair kp{};
    // Deterministic: the same 32-byte seed always yields the same pair.
    crypto_sign_seed_keypair(kp.public_key.data(), kp.secret_key.data(), seed.data());
    return kp;
}

Ed25519Signature ed25519_sign(std::span<const std::uint8_t> message,
                              const Ed25519SecretKey& secret_key) {
    ensure_init();
    Ed25519Signature sig{};
    // The signature length output is passed as null because a detached Ed25519 signature is always
    // 64 bytes.
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
    return sig;
}

Bytes xchacha20poly1305_encrypt(std::span<const std::uint8_t> plain,
                                std::span<const std::uint8_t> ad,
                                std::span<const std::uint8_t, 24> nonce,
                                std::span<const std::uint8_t, 32> key) {
    return aead_seal(crypto_aead_xchacha20poly1305_ietf_encrypt, plain, ad, nonce.data(), key);
}

void xchacha20poly1305_encrypt_into(std::span<std::uint8_t> out,
                                    std::span<const std::uint8_t> plain,
                                    std::span<const std::uint8_t> ad,
                                    std::span<const std::uint8_t, 24> nonce,
                                    std::span<const std::uint8_t, 32> key) {
    // The size is checked before anything is written, so a wrong-sized buffer stops the program
    // instead of being overrun or left partly filled.
    if (out.size() != plain.size() + TAG)
        platform::fatal("crypto: a sealed value needs its length plus the tag");
    ensure_init();
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len, plain.data(), plain.size(),
                                               ad.data(), ad.size(), nullptr, nonce.data(),
                                               key.data());
}

std::expected<Bytes, std::string> xchacha20poly1305_decrypt(std::span<const std::uint8_t> cipher,
                                                            std::span<const std::uint8_t> ad,
                                                            std::span<const std::uint8_t, 24> nonce,
                                                            std::span<const std::uint8_t, 32> key) {
    return aead_open(crypto_aead_xchacha20poly1305_ietf_decrypt, cipher, ad, nonce.data(), key);
}

Bytes chacha20poly1305_encrypt(std::span<const std::uint8_t> plain,
                               std::span<const std::uint8_t> ad,
                               std::span<const std::uint8_t, 12> nonce,
                               std::span<const std::uint8_t, 32> key) {
    return aead_seal(crypto_aead_chacha20poly1305_ietf_encrypt, plain, ad, nonce.data(), key);
}

std::expected<Bytes, std::string> chacha20poly1305_decrypt(std::span<const std::uint8_t> cipher,
                                                           std::span<const std::uint8_t> ad,
                                                           std::span<const std::uint8_t, 12> nonce,
                                                           std::span<const std::uint8_t, 32> key) {
    return aead_open(crypto_aead_chacha20poly1305_ietf_decrypt, cipher, ad, nonce.data(), key);
}

void random_bytes(std::span<std::uint8_t> out) {
    ensure_init();
    // An empty span is skipped so libsodium is never handed the data pointer of an empty span.
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

namespace {

// Random bytes drawn ahead, in a page of their own that the kernel zeroes in a forked child:
// there `left` reads 0 and the child draws afresh.
struct Ahead {
    // Counts down from the size of `bytes`; the next byte handed out sits at offset sizeof bytes
    // minus left. A fresh anonymous mapping reads as zero, so the first request always refills.
    std::uint64_t left;  // bytes not handed out yet, at the end of `bytes`
    std::uint8_t bytes[4096 - sizeof(std::uint64_t)];
};
static_assert(sizeof(Ahead) == 4096);

class AheadPage {
  public:
    AheadPage() {
        void* page = mmap(nullptr, sizeof(Ahead), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) return;
        // Without wipe-on-fork a child would inherit the parent's unused bytes and hand them out
        // again. If the kernel refuses the advice, the page is released and page_ stays null,
        // which sends every request to the direct path.
        if (madvise(page, sizeof(Ahead), MADV_WIPEONFORK) != 0) {
            munmap(page, sizeof(Ahead));
            return;
        }
        page_ = static_cast<Ahead*>(page);
    }
    // The object owns a mapping, and a copy would unmap it a second time.
    AheadPage(const AheadPage&) = delete;
    AheadPage& operator=(const AheadPage&) = delete;
    ~AheadPage() {
        if (page_) munmap(page_, sizeof(Ahead));
    }
    Ahead* page() const { return page_; }

  private:
    Ahead* page_ = nullptr;
};

// Fills `out` by as few calls as the kernel allows; false when the call is not there.
bool draw(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        // getrandom may return fewer bytes than asked, for example when a signal arrives during a
        // large request, so the loop continues with the remainder. Flag 0 blocks until the
        // kernel's pool is ready.
        const ssize_t got = getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Any error other than EINTR, such as the call being unavailable, makes the caller
            // fall back to libsodium.
            return false;
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

void random_bytes_drawn_ahead(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    // One page per thread, so no locking is needed; it is unmapped when the thread exits.
    thread_local const AheadPage ahead;
    Ahead* const page = ahead.page();
    // The page holds 4088 bytes, so a request of 4089 bytes or more always goes to the direct
    // path.
    if (!page || out.size() > sizeof page->bytes) return random_bytes(out);
    // A refill replaces the whole page and discards any leftover bytes rather than splicing them
    // in. For example, with 10 bytes left and a 24-byte request, all 4088 bytes are redrawn and
    // the request is served from offset 0.
    if (page->left < out.size()) {
        // If getrandom fails, `left` keeps its old value, so the leftover bytes are still never
        // handed out twice.
        if (!draw(page->bytes)) return random_bytes(out);
        page->left = sizeof page->bytes;
    }
    const std::size_t from = sizeof page->bytes - page->left;
    std::memcpy(out.data(), page->bytes + from, out.size());
    // After a refill and a 24-byte request, `left` is 4064 and the next request starts at offset
    // 24.
    page->left -= out.size();
}

}  // namespace platform::crypto
