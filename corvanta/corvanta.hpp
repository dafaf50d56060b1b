#pragma once
// The block storage engine of the vault: devices and their mirror, sealed blocks, the spine ring
// of commit records, the circular block log and its hash-trie index.
#include "corvanta/block.hpp"
#include "corvanta/error.hpp"
#include "corvanta/events.hpp"
#include "corvanta/hamt.hpp"
#include "corvanta/hamt_doc.hpp"
#include "corvanta/host.hpp"
#include "corvanta/listing.hpp"
#include "corvanta/mirror.hpp"
#include "corvanta/replicate.hpp"
#include "corvanta/ring.hpp"
#include "corvanta/sealed.hpp"
#include "corvanta/tract.hpp"
#include "corvanta/vault.hpp"
