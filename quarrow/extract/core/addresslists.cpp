#include "addresslists.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quarrow {

namespace {

bool IsLowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ASCII letters folded to upper case, as the list sort compares captions.
int CompareNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view HostPart(std::string_view caption) {
  size_t at = caption.find('@');
  return at == std::string_view::npos ? std::string_view() : caption.substr(at + 1);
}

}  // namespace

namespace {

// The check of CheckAndClearAddr on a candidate left as it is; out gets the
// cleaned address. Stops reading at the 35th kept character, so a long
// candidate costs no more than a short one.
bool CleanAddress(std::string_view s, std::string &out) {
  const size_t n = s.size();
  // Kept: digits and letters anywhere, "-", ".", "@", "_" only inside.
  std::string t;
  bool hasAt = false, hasSpace = false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    hasAt |= c == '@';
    hasSpace |= c == ' ';
    if (IsLowerOrDigit(c)) {
      t.push_back(c);
    } else if ((c == '-' || c == '.' || c == '@' || c == '_') && i > 0 && i + 1 < n) {
      t.push_back(c);
    }
    if (t.size() > 34) return false;
  }
  if (t.size() < 2 || !hasAt || hasSpace) return false;

  const size_t at = t.find('@');
  if (at == std::string::npos) return false;  // no local part
  const std::string_view loc(t.data(), at), dom(t.data() + at + 1, t.size() - at - 1);
  if (dom.find('@') != std::string_view::npos) return false;
  if (dom.empty() || loc.empty()) return false;
  const size_t d = dom.find('.');
  if (d == std::string_view::npos || d == 0 || d == dom.size() - 1) return false;
  const size_t l = loc.find('.');
  if (l != std::string_view::npos && (l == 0 || l == loc.size() - 1)) return false;
  // The candidate is now Loc "@" Dom, which is T itself.
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, ".b") == 0) return false;
  if (t.find("..@") != std::string::npos) {
    size_t a = at;
    while (a > 0 && t[a - 1] == '.') {
      t.erase(a - 1, 1);
      --a;
    }
  }
  out = std::move(t);
  return true;
}

}  // namespace

bool CheckAndClearAddr(std::string &addr) {
  for (char &c : addr)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  std::string cleaned;
  if (!CleanAddress(addr, cleaned)) return false;
  addr = std::move(cleaned);
  return true;
}

// ---------------------------------------------------------------------------
// Store: each address once, in 1 MiB chunks: [flags][length lo][length hi][bytes].
// A reference is (chunk << 20) | offset; chunk 0 starts at offset 1, so 0 is none.
// One open-addressing hash index (linear probing) over the references, each
// slot holding the address's 32-bit hash beside its reference.

class AddressLists::Store {
 public:
  enum : uint8_t { kCollected = 1, kInResult = 2, kMarkShift = 2, kMarkMask = 0x0C };
  static constexpr unsigned kChunkBits = 20;
  static constexpr size_t kChunkSize = size_t{1} << kChunkBits;
  static constexpr size_t kMaxLength = 0xFFFF;

  Store() = default;

  std::string_view Text(Ref r) const {
    const unsigned char *p = At(r);
    return {reinterpret_cast<const char *>(p + 3), static_cast<size_t>(p[1] | (p[2] << 8))};
  }
  uint8_t Flags(Ref r) const { return *At(r); }
  void SetFlags(Ref r, uint8_t f) { *At(r) = f; }

  Ref Find(std::string_view s) const {
    if (table_.empty()) return 0;
    const size_t mask = table_.size() - 1;
    const uint32_t h = Hash(s);
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t slot = table_[i];
      const Ref r = static_cast<Ref>(slot);
      if (r == 0) return 0;
      if ((slot >> 32) == h && Text(r) == s) return r;
    }
  }

  // The reference of s, stored with flags 0 when new.
  Ref Intern(std::string_view s) {
    if (s.size() > kMaxLength) throw std::length_error("address too long");
    if ((count_ + 1) * 4 > table_.size() * 3) Grow();
    const size_t mask = table_.size() - 1;
    const uint32_t h = Hash(s);
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
      const uint64_t slot = table_[i];
      const Ref r = static_cast<Ref>(slot);
      if (r == 0) break;
      if ((slot >> 32) == h && Text(r) == s) return r;
    }
    const Ref r = Append(s);
    table_[i] = (uint64_t{h} << 32) | r;
    ++count_;
    return r;
  }

  template <class F>
  void ForEach(F &&f) const {
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t end = c + 1 == chunks_.size() ? used_ : chunkUsed_[c];
      for (size_t off = c == 0 ? 1 : 0; off < end;) {
        const Ref r = static_cast<Ref>((c << kChunkBits) | off);
        f(r);
        off += 3 + Text(r).size();
      }
    }
  }

  size_t Count() const { return count_; }
  size_t MemoryBytes() const {
    return chunks_.size() * kChunkSize + table_.capacity() * sizeof(uint64_t) + chunkUsed_.capacity() * sizeof(size_t);
  }

 private:
  // Kept in the slot beside the reference (its low bits choose the slot), so
  // most probes that do not match never touch the stored text.
  static uint32_t Hash(std::string_view s) {
    // FNV-1a, then a final mix so the low bits spread.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
  }

  unsigned char *At(Ref r) const {
    return reinterpret_cast<unsigned char *>(chunks_[r >> kChunkBits].get()) + (r & (kChunkSize - 1));
  }

  Ref Append(std::string_view s) {
    const size_t need = 3 + s.size();
    if (chunks_.empty() || used_ + need > kChunkSize) {
      if (chunks_.size() >= (size_t{1} << (32 - kChunkBits))) throw std::length_error("address store full");
      if (!chunks_.empty()) chunkUsed_.push_back(used_);
      chunks_.emplace_back(new char[kChunkSize]);
      used_ = chunks_.size() == 1 ? 1 : 0;
    }
    const Ref r = static_cast<Ref>(((chunks_.size() - 1) << kChunkBits) | used_);
    unsigned char *p = At(r);
    p[0] = 0;
    p[1] = static_cast<unsigned char>(s.size() & 0xFF);
    p[2] = static_cast<unsigned char>(s.size() >> 8);
    std::memcpy(p + 3, s.data(), s.size());
    used_ += need;
    return r;
  }

  void Grow() {
    std::vector<uint64_t> old;
    old.swap(table_);
    table_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    const size_t mask = table_.size() - 1;
    for (uint64_t slot : old) {
      if (static_cast<Ref>(slot) == 0) continue;
      size_t i = (slot >> 32) & mask;
      while (table_[i] != 0) i = (i + 1) & mask;
      table_[i] = slot;
    }
  }

  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<size_t> chunkUsed_;  // bytes used in every full chunk
  size_t used_ = 0;                // bytes used in the last chunk
  std::vector<uint64_t> table_;  // (hash << 32) | reference; 0 is empty
  size_t count_ = 0;
};

// ---------------------------------------------------------------------------

AddressLists::AddressLists() : store_(std::make_unique<Store>()) {}
AddressLists::~AddressLists() = default;

// The line scanner visits a line once per "@", handling the leftmost one left
// and turning it into a space. For each visit p (a "@" with a "." somewhere
// after it) the candidate is
//   local piece: from after the last space before p (an earlier "@" counts as
//                one), through p;
//   domain piece: after p, up to and including the first space or comma;
// then cut after the first ":", before the first "=", "?", '"' and ">", cut
// at ". " (the space, the character before it and the rest go) and before a
// space. Only the last character of the domain piece can be a space, so every
// cut is a search for the next such character from a point that only moves
// forward over the visits; the searches keep cursors instead of starting
// again, and a candidate equal to the one before is not offered twice. So a
// line costs time in proportion to its length, whatever it holds.
void AddressLists::ScanLine(std::string_view line) {
  const size_t n = line.size();
  size_t p = line.find('@');
  if (p == std::string_view::npos) return;
  const size_t lastDot = line.rfind('.');
  auto next = [&](size_t from, std::string_view chars) {
    const size_t i = line.find_first_of(chars, from);
    return i == std::string_view::npos ? n : i;
  };
  constexpr std::string_view kCuts = "=?\">";
  // The local piece starts after the last space or ">" before the "@" (a
  // handled "@" counts as a space); the domain piece ends with the first
  // space or comma after it, which it keeps, or just before the first "<".
  size_t scanned = 0, spaceEnd = 0;  // spaceEnd: just after the last space or ">" before p
  size_t stop = 0;                   // first space, comma or "<" after p (n: none)
  // Each cursor is the first such character at or after a point that never
  // moves back: the start of the local piece, or the character after its ":".
  size_t colon = next(0, ":");
  size_t cutFrom = next(0, kCuts), cutColon = cutFrom;
  size_t lastA = SIZE_MAX, lastB = SIZE_MAX;
  for (; p != std::string_view::npos; p = line.find('@', p + 1)) {
    if (lastDot == std::string_view::npos || lastDot < p) break;  // no later "@" has a "." after it either
    for (; scanned < p; ++scanned)
      if (line[scanned] == ' ' || line[scanned] == '@' || line[scanned] == '>') spaceEnd = scanned + 1;
    const size_t from = spaceEnd;
    if (stop <= p) stop = next(p + 1, " ,<");
    const size_t to = stop == n ? n : line[stop] == '<' ? stop : stop + 1;
    if (colon < from) colon = next(from, ":");
    size_t a = from, cut;
    if (colon < to) {
      a = colon + 1;
      if (cutColon < a) cutColon = next(a, kCuts);
      cut = cutColon;
    } else {
      if (cutFrom < from) cutFrom = next(from, kCuts);
      cut = cutFrom;
    }
    size_t b = std::min(to, cut);
    if (b == to && b > a && line[b - 1] == ' ') {
      if (b - 1 > a && line[b - 2] == '.')
        b = b - a > 2 ? b - 2 : a;  // ". ": the space and the character before it go
      else
        b = b - 1;
    }
    if (b <= a || (a == lastA && b == lastB)) continue;
    lastA = a;
    lastB = b;
    AddAddrToList(line.substr(a, b - a));
  }
}

void AddressLists::ScanForAddresses(std::vector<std::string> &lines) {
  for (std::string &line : lines) {
    if (line.find('@') == std::string::npos) continue;
    ScanLine(line);
    for (char &c : line)
      if (c == '@') c = ' ';  // every "@" is handled once
  }
}

void AddressLists::ScanText(std::string_view text) {
  if (size_t z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  size_t start = 0;
  const size_t n = text.size();
  while (start < n) {
    size_t end = start;
    bool hasAt = false;
    while (end < n && text[end] != '\r' && text[end] != '\n') {
      hasAt |= text[end] == '@';
      ++end;
    }
    if (hasAt) ScanLine(text.substr(start, end - start));
    if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

void AddressLists::AddAddrToList(std::string_view candidate) {
  if (candidate.empty()) return;
  std::string addr;
  if (!CleanAddress(candidate, addr)) return;
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Ref existing = store_->Find(addr);
    if (existing != 0 && (store_->Flags(existing) & Store::kCollected)) return;
    const Ref r = existing != 0 ? existing : store_->Intern(addr);
    store_->SetFlags(r, store_->Flags(r) | Store::kCollected);
    ++sourceAddrs_;
    ++webFoundCount_;
    sourceRows_.push_back(r);
    try {
      AddToResultListLocked(addr, r);
      ++extractedCount_;
    } catch (...) {
      error = std::current_exception();
    }
  }
  Notify();
  if (error) std::rethrow_exception(error);
}

void AddressLists::AddToResultList(std::string_view address) {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      AddToResultListLocked(address, 0);
    } catch (...) {
      error = std::current_exception();
    }
  }
  Notify();
  if (error) std::rethrow_exception(error);
}

void AddressLists::AddToResultListLocked(std::string_view address, Ref r) {
  auto append = [&](ResultMark mark) {
    if (r == 0) r = store_->Intern(address);
    const uint8_t f = store_->Flags(r);
    if (f & Store::kInResult) return;  // NotInResultList says no
    store_->SetFlags(r, static_cast<uint8_t>((f & ~Store::kMarkMask) | Store::kInResult | (mark << Store::kMarkShift)));
    resultRows_.push_back(r);
  };
  bool matched = false;
  for (const CompiledFilter &cf : filters_) {
    if (!cf.filter.Enabled) continue;
    if (cf.error) std::rethrow_exception(cf.error);
    if (cf.mask->Matches(address)) {
      matched = true;
      if (cf.filter.Allow) append(kMarkAllowed);
    }
  }
  if (!useFilters_) matched = false;
  if (!matched) append(kMarkAdmitted);
}

bool AddressLists::NotInResultList(std::string_view address) const {
  std::lock_guard<std::mutex> lock(mu_);
  const Ref r = store_->Find(address);
  return r == 0 || !(store_->Flags(r) & Store::kInResult);
}

void AddressLists::SetFilters(std::vector<AddrFilter> filters) {
  std::vector<CompiledFilter> compiled;
  compiled.reserve(filters.size());
  for (AddrFilter &f : filters) {
    CompiledFilter cf;
    try {
      cf.mask.emplace(f.Mask);
    } catch (const MaskError &) {
      cf.error = std::current_exception();
    }
    cf.filter = std::move(f);
    compiled.push_back(std::move(cf));
  }
  std::lock_guard<std::mutex> lock(mu_);
  filters_ = std::move(compiled);
}

std::vector<AddrFilter> AddressLists::Filters() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<AddrFilter> out;
  out.reserve(filters_.size());
  for (const auto &cf : filters_) out.push_back(cf.filter);
  return out;
}

void AddressLists::SetUseFilters(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  useFilters_ = on;
}

bool AddressLists::UseFilters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return useFilters_;
}

uint64_t AddressLists::ExtractedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return extractedCount_;
}

void AddressLists::ResetExtractedCount() {
  std::lock_guard<std::mutex> lock(mu_);
  extractedCount_ = 0;
}

uint32_t AddressLists::WebFoundCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return webFoundCount_;
}

void AddressLists::ResetWebFoundCount() {
  std::lock_guard<std::mutex> lock(mu_);
  webFoundCount_ = 0;
}

size_t AddressLists::SourceAddrsCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sourceAddrs_;
}

size_t AddressLists::SourceRowCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sourceRows_.size();
}

size_t AddressLists::ResultRowCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return resultRows_.size();
}

std::string AddressLists::SourceRow(size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= sourceRows_.size()) return {};
  return std::string(store_->Text(sourceRows_[index]));
}

std::optional<ResultRow> AddressLists::ResultRowAt(size_t index) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= resultRows_.size()) return std::nullopt;
  const Ref r = resultRows_[index];
  return ResultRow{std::string(store_->Text(r)),
                   static_cast<ResultMark>((store_->Flags(r) & Store::kMarkMask) >> Store::kMarkShift)};
}

std::vector<std::string> AddressLists::SourceRows() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.reserve(sourceRows_.size());
  for (Ref r : sourceRows_) out.emplace_back(store_->Text(r));
  return out;
}

std::vector<std::string> AddressLists::ResultCaptions() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  out.reserve(resultRows_.size());
  for (Ref r : resultRows_) out.emplace_back(store_->Text(r));
  return out;
}

std::vector<ResultRow> AddressLists::ResultRows() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ResultRow> out;
  out.reserve(resultRows_.size());
  for (Ref r : resultRows_)
    out.push_back({std::string(store_->Text(r)),
                   static_cast<ResultMark>((store_->Flags(r) & Store::kMarkMask) >> Store::kMarkShift)});
  return out;
}

AddressLists::ListsState AddressLists::State() const {
  notifyPending_.store(false);
  std::lock_guard<std::mutex> lock(mu_);
  return {sourceRows_.size(), resultRows_.size(), sourceLayout_, resultLayout_, extractedCount_, webFoundCount_};
}

void AddressLists::SetChangeListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  listener_ = std::move(listener);
}

void AddressLists::Notify() {
  if (notifyPending_.exchange(true)) return;
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listener = listener_;
  }
  if (listener) listener();
}

namespace {
// Removes the elements at the given indices, keeping the order of the rest.
template <class T>
bool EraseIndices(std::vector<T> &rows, std::vector<size_t> &indices) {
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  size_t out = 0, k = 0;
  bool any = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (k < indices.size() && indices[k] == i) {
      ++k;
      any = true;
      continue;
    }
    rows[out++] = rows[i];
  }
  rows.resize(out);
  return any;
}
}  // namespace

void AddressLists::DeleteSourceRows(std::vector<size_t> indices) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!EraseIndices(sourceRows_, indices)) return;
    ++sourceLayout_;
  }
  Notify();
}

void AddressLists::DeleteResultRows(std::vector<size_t> indices) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::sort(indices.begin(), indices.end());
    for (size_t i : indices)
      if (i < resultRows_.size()) {
        const Ref r = resultRows_[i];
        store_->SetFlags(r, static_cast<uint8_t>(store_->Flags(r) & ~(Store::kInResult | Store::kMarkMask)));
      }
    if (!EraseIndices(resultRows_, indices)) return;
    ++resultLayout_;
  }
  Notify();
}

void AddressLists::ClearSource() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    sourceRows_.clear();
    sourceRows_.shrink_to_fit();
    store_->ForEach([&](Ref r) { store_->SetFlags(r, store_->Flags(r) & ~Store::kCollected); });
    sourceAddrs_ = 0;
    ++sourceLayout_;
    CompactLocked();
  }
  Notify();
}

void AddressLists::ClearResult() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Ref r : resultRows_)
      store_->SetFlags(r, static_cast<uint8_t>(store_->Flags(r) & ~(Store::kInResult | Store::kMarkMask)));
    resultRows_.clear();
    resultRows_.shrink_to_fit();
    ++resultLayout_;
    CompactLocked();
  }
  Notify();
}

// Drops the stored addresses that neither list nor the duplicate test needs.
void AddressLists::CompactLocked() {
  auto fresh = std::make_unique<Store>();
  store_->ForEach([&](Ref r) {
    const uint8_t f = store_->Flags(r);
    if (f & (Store::kCollected | Store::kInResult)) fresh->SetFlags(fresh->Intern(store_->Text(r)), f);
  });
  for (Ref &r : sourceRows_) r = fresh->Find(store_->Text(r));
  for (Ref &r : resultRows_) r = fresh->Find(store_->Text(r));
  store_ = std::move(fresh);
}

void AddressLists::CopyToResult(std::vector<size_t> indices) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    bool any = false;
    for (size_t i : indices) {
      if (i >= sourceRows_.size()) continue;
      const Ref r = sourceRows_[i];
      const uint8_t f = store_->Flags(r);
      if (f & Store::kInResult) continue;
      store_->SetFlags(r, static_cast<uint8_t>((f & ~Store::kMarkMask) | Store::kInResult | (kMarkCopied << Store::kMarkShift)));
      resultRows_.push_back(r);
      any = true;
    }
    if (!any) return;
  }
  Notify();
}

void AddressLists::Refilter() {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (Ref r : resultRows_)
      store_->SetFlags(r, static_cast<uint8_t>(store_->Flags(r) & ~(Store::kInResult | Store::kMarkMask)));
    resultRows_.clear();
    ++resultLayout_;
    try {
      for (Ref r : sourceRows_) AddToResultListLocked(store_->Text(r), r);
    } catch (...) {
      error = std::current_exception();
    }
  }
  Notify();
  if (error) std::rethrow_exception(error);
}

void AddressLists::SortRows(bool byHost, int direction) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each row's key is found once, and its first sixteen characters,
    // upper-cased, are packed into two numbers that decide nearly every
    // comparison without reading the text: keys of up to sixteen characters
    // (most host names) never need it. Zero bytes pad a short key, so the
    // packed order is the order of CompareNoCase.
    auto keyOf = [&](Ref r) { return byHost ? HostPart(store_->Text(r)) : store_->Text(r); };
    struct Keyed {
      uint64_t hi, lo;
      uint32_t length;
      Ref ref;
    };
    auto sortRows = [&](std::vector<Ref> &rows) {
      std::vector<Keyed> keyed;
      keyed.reserve(rows.size());
      for (Ref r : rows) {
        const std::string_view k = keyOf(r);
        uint64_t packed[2] = {0, 0};
        for (size_t i = 0; i < 16; ++i) {
          unsigned char c = i < k.size() ? static_cast<unsigned char>(k[i]) : 0;
          if (c >= 'a' && c <= 'z') c -= 32;
          packed[i / 8] = (packed[i / 8] << 8) | c;
        }
        keyed.push_back({packed[0], packed[1], static_cast<uint32_t>(k.size()), r});
      }
      std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        int c;
        if (a.hi != b.hi) c = a.hi < b.hi ? -1 : 1;
        else if (a.lo != b.lo) c = a.lo < b.lo ? -1 : 1;
        else if (a.length <= 16 && b.length <= 16) c = a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
        else c = CompareNoCase(keyOf(a.ref), keyOf(b.ref));
        return direction > 0 ? c < 0 : c > 0;
      });
      for (size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].ref;
    };
    if (sourceRows_.size() > 65536 && resultRows_.size() > 65536) {
      // Two long lists side by side: the store is only read while they sort.
      std::thread result([&] { sortRows(resultRows_); });
      sortRows(sourceRows_);
      result.join();
    } else {
      sortRows(sourceRows_);
      sortRows(resultRows_);
    }
    ++sourceLayout_;
    ++resultLayout_;
  }
  Notify();
}

size_t AddressLists::MemoryBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sizeof(*this) + store_->MemoryBytes() + (sourceRows_.capacity() + resultRows_.capacity()) * sizeof(Ref);
}

}  // namespace quarrow
