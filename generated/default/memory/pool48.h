// The page mechanism shared by the engine's pools of 48-byte items
// (SharedPool48 and BUPool48) and of other item sizes: one 56-byte pool
// record, pages of 32 + size * n bytes from the engine heap with a free list each, the never-used run at the
// end of the newest page, and a page handed back when it empties while the
// rest of the pool keeps room.
#pragma once

#include <cstdint>

#include "kiln/ppc_context.h"

namespace vel::memory::pool48 {

inline constexpr uint32_t kItemSize = 48;
inline constexpr uint32_t kItemPage = 40;  // an item's word naming its page

// How a pool's items lie on their pages: their size, and the offset of the
// word in each item that names its page. The same page mechanism serves the
// engine's pools of other item sizes (the shared data blocks' 32-byte slots).
struct ItemLayout {
  uint32_t size;
  uint32_t pageWord;
};
inline constexpr ItemLayout k48{kItemSize, kItemPage};

using GrowFn = void (*)(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t n);
using ReleaseFn = void (*)(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t page);

// Under the pool's lock: a returned item from the first page (starting at the
// search start) that has one, else the next never-used item, `grow` adding a
// page of the pool's growth count first when the run is used up. 0 when
// growing gave nothing.
uint32_t Take(PPCContext& ctx, uint8_t* base, uint32_t pool, GrowFn grow, ItemLayout items = k48);
// Under the pool's lock: the item goes back on its page's free list; a page
// other than the first that now holds nothing in use goes to `release`. The
// search then starts at the first page. 0 does nothing.
void Give(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t item, ReleaseFn release, ItemLayout items = k48);
// Allocates a page of n items and links it last as the newest page; leaves
// the pool unchanged when the engine heap yields no page.
void AddPage(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t n, ItemLayout items = k48);
// Unlinks and frees a page when the pool stays large enough without it
// (items in use below the total minus the page's count).
void ReleasePage(PPCContext& ctx, uint8_t* base, uint32_t pool, uint32_t page);

}  // namespace vel::memory::pool48
