// Internal. The trading system's error texts by id and language, shared by the
// trader and the market-data API (each links this static library).
// Thread contract: GetErrorMessageTable builds the table once, on first use,
// from any thread; the table is never changed afterwards and may be read from
// any thread without a lock.
#pragma once

#include <cstdint>
#include <map>

namespace KIRVJQAPI {

// Language '0' holds the Chinese texts (GBK bytes), '2' the English ones.
// Every text begins "ZORVI:". The id compares as unsigned, so a negative
// ErrorID of a record finds the entry of its bit pattern.
using ErrorMessageTable = std::map<std::uint32_t, std::map<char, const char*>>;

// The process-wide table; every call returns the same pointer.
const ErrorMessageTable* GetErrorMessageTable();

// The text for id and language, or "Unknown Error" when either is missing;
// there is no fallback from one language to the other. The text is static.
const char* GetErrorMessage(const ErrorMessageTable& table, const int& id, const char& language);

// Inserts every entry; a second text for the same id and language replaces the first.
void BuildErrorMessageTable(ErrorMessageTable& table);

}  // namespace KIRVJQAPI
