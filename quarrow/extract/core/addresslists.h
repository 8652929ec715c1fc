// The address scanner and the two address lists of the extraction window.
//
// Every address quarrow collects passes through one AddressLists object:
// ScanForAddresses cuts candidates out of text lines, CheckAndClearAddr cleans
// and judges a candidate, AddAddrToList records a new address in the source
// list and offers it to AddToResultList, which lets the address filters decide
// whether and with which mark it enters the result list.
//
// Threads: every public method takes the object's one lock, so the window's
// thread and an extraction worker may call them at the same time; addresses
// reach the lists in the order in which they were found.
//
// Size: each address is stored once (in a chunked byte arena); the rows, the
// duplicate test and the result caption test refer to it by a 32-bit reference
// through one hash index, so a million addresses cost linear time and a few
// bytes beyond their own text.
//
// Views: rows are addressed by index. Appending never moves a row; every other
// change (delete, clear, sort, re-filter) bumps the list's layout number. A view
// keeps the row count and layout number it has shown: the same layout and more
// rows means rows were appended at the end, a new layout means "show it anew".
// The change listener is called (on whichever thread made the change, outside
// the lock) at most once until the view reads State() again, so a busy worker
// produces one notification per repaint, not one per address.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maskmatch.h"

namespace quarrow {

// One address filter: an enabled allow filter admits what its mask matches
// (mark 1), an enabled deny filter keeps it out of the result list.
struct AddrFilter {
  bool Enabled = false;
  bool Allow = false;
  std::string Mask;  // wildcard mask, at most 80 characters

  bool operator==(const AddrFilter &) const = default;
};

// Marks of result rows.
enum ResultMark : uint8_t {
  kMarkAdmitted = 0,  // admitted without the help of an allow filter
  kMarkAllowed = 1,   // admitted by a matching allow filter
  kMarkCopied = 2,    // copied by hand from the source list
};

struct ResultRow {
  std::string Address;
  ResultMark Mark = kMarkAdmitted;
  bool operator==(const ResultRow &) const = default;
};

// Lower-cases the candidate, strips it to the characters an address may hold
// and decides whether it is an address. True: addr holds the cleaned address.
// False: addr holds an intermediate value to be ignored.
bool CheckAndClearAddr(std::string &addr);

class AddressLists {
 public:
  AddressLists();
  ~AddressLists();
  AddressLists(const AddressLists &) = delete;
  AddressLists &operator=(const AddressLists &) = delete;

  // --- the scanner ---

  // Cuts one candidate around each "@" of each line and gives it to
  // AddAddrToList. Each handled "@" becomes a space in the caller's list.
  void ScanForAddresses(std::vector<std::string> &lines);
  // The same over text split into lines (a line ends at CR, LF or CR LF; the
  // first zero byte ends the text), without copying the lines that hold no "@".
  void ScanText(std::string_view text);

  // Records a new address in the source list, counts it and offers it to the
  // result list. Empty, rejected and already collected candidates change nothing.
  // Throws MaskError when an enabled filter's mask is invalid; the address is
  // then already in the source list.
  void AddAddrToList(std::string_view candidate);
  // Lets the filters decide whether and with which mark the address enters the
  // result list. Throws MaskError as above.
  void AddToResultList(std::string_view address);
  // True when no result row has exactly this caption (bytes compared).
  bool NotInResultList(std::string_view address) const;

  // --- filters ---

  void SetFilters(std::vector<AddrFilter> filters);
  std::vector<AddrFilter> Filters() const;
  // The UseFilters switch (on when the object is made). Setting it does not
  // re-filter; call Refilter.
  void SetUseFilters(bool on);
  bool UseFilters() const;

  // --- counters ---

  uint64_t ExtractedCount() const;  // addresses added since ResetExtractedCount
  void ResetExtractedCount();
  uint32_t WebFoundCount() const;   // addresses added since ResetWebFoundCount
  void ResetWebFoundCount();
  size_t SourceAddrsCount() const;  // addresses collected since the source list was cleared

  // --- rows, for views, saving and export ---

  size_t SourceRowCount() const;
  size_t ResultRowCount() const;
  // A row's caption; empty when the index is out of range.
  std::string SourceRow(size_t index) const;
  std::optional<ResultRow> ResultRowAt(size_t index) const;
  // All captions in display order.
  std::vector<std::string> SourceRows() const;
  std::vector<std::string> ResultCaptions() const;
  std::vector<ResultRow> ResultRows() const;

  struct ListsState {
    size_t sourceRows = 0, resultRows = 0;
    uint64_t sourceLayout = 0, resultLayout = 0;
    uint64_t extractedCount = 0;
    uint32_t webFoundCount = 0;
  };
  // Where the lists stand; re-arms the change listener.
  ListsState State() const;
  // Called after a change when the previous call has not been answered by State().
  void SetChangeListener(std::function<void()> listener);

  // --- the window's row operations ---

  // Removes the rows at these indices (any order; out-of-range ones ignored).
  // Deleting source rows keeps their addresses collected (SourceAddrs).
  void DeleteSourceRows(std::vector<size_t> indices);
  void DeleteResultRows(std::vector<size_t> indices);
  // Removes every source row and forgets every collected address; the result
  // list stays.
  void ClearSource();
  void ClearResult();
  // Appends the source rows at these indices (in display order) to the result
  // list with mark 2, skipping captions already there. Filters are not asked.
  void CopyToResult(std::vector<size_t> indices);
  // Empties the result list and offers every source row, in display order, to
  // AddToResultList again. Throws MaskError (the rows admitted so far stay).
  void Refilter();
  // Sorts both lists: by the text after the first "@" (byHost) or by the whole
  // caption, ASCII case ignored; ascending when direction > 0, else descending.
  // Rows with equal keys keep their order.
  void SortRows(bool byHost, int direction);

  // Bytes held for the lists (arena, rows and index, with their spare capacity).
  size_t MemoryBytes() const;

 private:
  using Ref = uint32_t;  // reference of a stored address; 0 is none
  class Store;

  void ScanLine(std::string_view line);
  void AddToResultListLocked(std::string_view address, Ref ref);
  void Notify();
  void CompactLocked();

  mutable std::mutex mu_;
  std::unique_ptr<Store> store_;
  std::vector<Ref> sourceRows_;
  std::vector<Ref> resultRows_;
  size_t sourceAddrs_ = 0;

  struct CompiledFilter {
    AddrFilter filter;
    std::optional<Mask> mask;
    std::exception_ptr error;  // the MaskError of an invalid mask
  };
  std::vector<CompiledFilter> filters_;
  bool useFilters_ = true;

  uint64_t extractedCount_ = 0;
  uint32_t webFoundCount_ = 0;
  uint64_t sourceLayout_ = 0, resultLayout_ = 0;

  std::function<void()> listener_;
  mutable std::atomic<bool> notifyPending_{false};
};

}  // namespace quarrow
