#pragma once
// Integrity of wqz files: the provenance hash (hp) and the rolling hash (hb) in the header, the
// signer's Ed25519 key (ke) and signature (ge, or an egg list gm), and verified reading.
// Every operation reads the caller's bytes only; digests are taken over the bytes with chosen
// payloads counted as zeros.
#include "wqz/verification/hashes.hpp"
#include "wqz/verification/signatures.hpp"
