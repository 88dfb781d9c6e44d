#include "error_message_table.h"

namespace KIRVJQAPI {
namespace {

struct ErrorText {
  std::uint32_t id;
  char language;
  const char* text;
};

const ErrorText kErrorTexts[] = {
#include "error_texts.inc"
};

}  // namespace

void BuildErrorMessageTable(ErrorMessageTable& table) {
  for (const ErrorText& entry : kErrorTexts) table[entry.id][entry.language] = entry.text;
}

const ErrorMessageTable* GetErrorMessageTable() {
  // A function-local static is built exactly once even when several API
  // objects are constructed on several threads at once.
  static const ErrorMessageTable* const table = [] {
    static ErrorMessageTable built;
    BuildErrorMessageTable(built);
    return &built;
  }();
  return table;
}

const char* GetErrorMessage(const ErrorMessageTable& table, const int& id, const char& language) {
  static const char kUnknown[] = "Unknown Error";
  const auto by_id = table.find(static_cast<std::uint32_t>(id));
  if (by_id == table.end()) return kUnknown;
  const auto by_language = by_id->second.find(language);
  return by_language == by_id->second.end() ? kUnknown : by_language->second;
}

}  // namespace KIRVJQAPI
