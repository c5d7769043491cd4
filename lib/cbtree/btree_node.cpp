// Node decoding check, space accounting and byte-level placement and
// removal of entries; the layout is described in btree_format.h.
#include <cstring>

#include "btree_format.h"

bool node_bounds_valid(const uint8_t *n, uint16_t B, int32_t last_block) {
  auto in_range = [last_block](int32_t b) { return b >= 1 && b <= last_block; };
  int32_t low = node_lowpath(n);
  int16_t count = node_count(n);
  bool leaf = low == CB_LEAF_MARK;
  if (low == 0) return false;
  if (leaf ? count < 0 : count < -1) return false;
  // An internal node without children (count -1) exists only in the middle
  // of an insertion or deletion; its low path field is not a child then.
  if (!leaf && count >= 0 && !in_range(low)) return false;
  int32_t left = node_left(n), right = node_right(n);
  if (left < 0 || left > last_block || right < 0 || right > last_block) return false;
  uint16_t kstart = node_kstart(n);
  int slot = leaf ? CB_LEAF_SLOT : CB_INNER_SLOT;
  int entries = count < 0 ? 0 : count;
  // Slots grow up from the header and keys end at B, so the two areas must not overlap. A leaf
  // with 3 entries needs a key start of at least 16 + 3 * 8 = 40.
  if (kstart > B || CB_HDR_SIZE + entries * slot > kstart) return false;
  for (int i = 0; i < entries; ++i) {
    int off = entry_koff(n, i), len = entry_klen(n, i);
    if (off < kstart || off + len > B) return false;
    if (!leaf && !in_range(entry_child(n, i))) return false;
  }
  return true;
}

namespace {

// Invariant 1 of btree_format.h: keys from key start to B - 1 in entry
// order without gaps; adjacent entries share only a whole copy.
bool keys_packed(const uint8_t *n, uint16_t B) {
  int count = node_count(n);
  if (count <= 0) return node_kstart(n) == B;
  if (entry_koff(n, 0) != node_kstart(n)) return false;
  for (int i = 1; i < count; ++i) {
    int off = entry_koff(n, i), len = entry_klen(n, i);
    int prev_off = entry_koff(n, i - 1), prev_len = entry_klen(n, i - 1);
    // Both offset and length must match: after an empty key the next one starts at the same offset
    // without being a shared copy.
    bool shared = off == prev_off && len == prev_len;
    if (!shared && off != prev_off + prev_len) return false;
  }
  return entry_koff(n, count - 1) + entry_klen(n, count - 1) == B;
}

}  // namespace

bool node_valid(const uint8_t *n, uint16_t B, int32_t last_block) {
  // The bounds come first because keys_packed reads entry slots by the count without checking that
  // they lie in the block.
  return node_bounds_valid(n, B, last_block) && keys_packed(n, B);
}

int node_range_bytes(const uint8_t *n, int i, int j) {
  if (i < 0) i = 0;
  if (j < i) return 0;
  // Keys lie in entry order, so the distance from the start of key i to the end of key j counts a
  // shared copy once.
  return (j - i + 1) * node_slot(n) + (entry_koff(n, j) + entry_klen(n, j) - entry_koff(n, i));
}

int node_used_bytes(const uint8_t *n, uint16_t B) {
  int count = node_count(n);
  if (count < 0) count = 0;
  return CB_HDR_SIZE + count * node_slot(n) + (B - node_kstart(n));
}

void node_insert_entry(uint8_t *n, uint16_t B, CbCompare cmp, int p, const void *key,
                       uint16_t len, int32_t item, int32_t child) {
  int count = node_count(n);
  int slot = node_slot(n);
  uint16_t koff;
  if (p < count && cb_keys_equal(cmp, key, len, entry_key(n, p), entry_klen(n, p))) {
    koff = entry_koff(n, p);
    // The stored length replaces the caller's, since a comparison routine may call keys of
    // different lengths equal.
    len = entry_klen(n, p);
  } else if (p > 0 && cb_keys_equal(cmp, key, len, entry_key(n, p - 1), entry_klen(n, p - 1))) {
    koff = entry_koff(n, p - 1);
    len = entry_klen(n, p - 1);
  } else {
    // The new key goes right before that of entry p, or at the block's end, and the keys of the
    // entries before p slide down by len. With B = 64, a at 61 and mm at 62, adding zzz at p = 2
    // moves three bytes from 61 to 58, puts zzz at 61 and sets the key start to 58.
    uint16_t at = p < count ? entry_koff(n, p) : B;
    uint16_t ks = node_kstart(n);
    std::memmove(n + ks - len, n + ks, at - ks);
    for (int i = 0; i < p; ++i)
      put_u16(entry_at(n, i) + CB_ENT_KOFF, static_cast<uint16_t>(entry_koff(n, i) - len));
    koff = static_cast<uint16_t>(at - len);
    if (len) std::memcpy(n + koff, key, len);
    set_node_kstart(n, static_cast<uint16_t>(ks - len));
  }
  uint8_t *e = n + CB_HDR_SIZE + p * slot;
  std::memmove(e + slot, e, static_cast<size_t>(count - p) * slot);
  put_u16(e + CB_ENT_KOFF, koff);
  put_u16(e + CB_ENT_KLEN, len);
  put_i32(e + CB_ENT_ITEM, item);
  if (slot == CB_INNER_SLOT) put_i32(e + CB_ENT_CHILD, child);
  set_node_count(n, static_cast<int16_t>(count + 1));
}

void node_remove_entry(uint8_t *n, uint16_t B, int p) {
  (void)B;
  int count = node_count(n);
  int slot = node_slot(n);
  uint16_t koff = entry_koff(n, p), klen = entry_klen(n, p);
  auto same = [&](int i) { return entry_koff(n, i) == koff && entry_klen(n, i) == klen; };
  // Only adjacent entries share a copy, so the two neighbours tell whether the key bytes are still
  // in use.
  bool shared = (p > 0 && same(p - 1)) || (p + 1 < count && same(p + 1));
  if (!shared && klen) {
    uint16_t ks = node_kstart(n);
    std::memmove(n + ks + klen, n + ks, koff - ks);
    std::memset(n + ks, 0, klen);
    for (int i = 0; i < p; ++i)
      put_u16(entry_at(n, i) + CB_ENT_KOFF, static_cast<uint16_t>(entry_koff(n, i) + klen));
    set_node_kstart(n, static_cast<uint16_t>(ks + klen));
  }
  uint8_t *e = n + CB_HDR_SIZE + p * slot;
  std::memmove(e, e + slot, static_cast<size_t>(count - p - 1) * slot);
  std::memset(n + CB_HDR_SIZE + (count - 1) * slot, 0, slot);
  set_node_count(n, static_cast<int16_t>(count - 1));
}

void node_remove_lowpath(uint8_t *n, uint16_t B) {
  // The low path child was the last one: count -1 marks the node as childless, and the old field
  // value stays in place without being a child.
  if (node_count(n) <= 0) {
    set_node_count(n, -1);
    return;
  }
  // The child of entry 0 takes over as low path and its key is dropped. It must be copied out
  // before node_remove_entry shifts the slots over it.
  set_node_lowpath(n, entry_child(n, 0));
  node_remove_entry(n, B, 0);
}
