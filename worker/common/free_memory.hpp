// Handing freed heap memory back to the system between assets.
//
// `release_free_memory()` trims the heap when more than 16 MiB of it is
// free (a large image's bytes and the decoder's buffers, freed once the
// asset's payload is dropped); below that the memory is kept for the next
// asset, since handing it back and faulting it in again costs more CPU than
// the payload build itself. The process's heap is shared state: the one
// who owns an asset's lifetime calls this once the asset is done. Never
// fails.
#pragma once

namespace lorvane {

void release_free_memory();

}  // namespace lorvane
