// Public. Every key of .\config.ini and .\address.ini, in one table: the file
// and section, the key, how it is read, its default, the DeskConfig member it
// fills, who reads and writes it, and what it means. The desk reads and writes
// its settings only through this table, and the settings reference of
// desk/core/README.md is generated from it (desk_settings_doc).
//
// Thread contract: the table is constant; the functions read or write the
// file at each call (profile.h) and may be called from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "desk_config.h"

namespace orv::desk {

// Tells which of the two ini files a row lives in. The read and write functions take the path as a
// separate argument, so the caller must pass the one setting_file gives for the same row; a
// [TRADE] row read with the address.ini path would look in the wrong file and most likely end at
// its default.
enum class IniFile : unsigned char { Config, Address };

// How the text of a key becomes a value. The type has to agree with the kind of member the row
// points to, a number with an int, a path with a string, a hot key with a HotKey. Nothing in the
// table checks the pair: a row with the wrong type still compiles, so compare both when adding
// one.
enum class KeyType : unsigned char {
  // By this rule "12abc" reads as 12. Besides counts and lengths it serves keys with more than two
  // choices, such as wtqrts and backspace_onechar (0, 1 or 2), which a Flag could not tell apart.
  Int,        // leading signed decimal; the default when missing or empty
  // Both "2" and "-1" turn it on, so a key that may later need a third value should be an Int
  // instead. The type governs reading alone: SelfDealCheck is a Flag here but is saved with
  // SaveForm::Int.
  Flag,       // an int: 0 off, anything else on
  // Fits short codes and ranges such as "MRJG" or "10,1000". Whatever lies past the cut is lost,
  // so a key whose value can grow long, like a path or a list, belongs under WholeText.
  Text,       // cut to kTextKeyMax characters
  // A cut here would do real harm: it could drop the last front of a comma-separated TD value or
  // end a path in the middle. A YYYYMMDD in such a path is replaced when the path is used, as
  // reopen_error_log does for err_log_file, so the setting itself keeps the placeholder.
  WholeText,  // read whole, however long (front lists, paths)
  // Text that is no number gives 0, not the row's default, so 0 has to be a harmless value for the
  // key. For mrgdje it is: the fixed amount applies above 0.125, and 0 leaves it off.
  Decimal,    // text (cut to kTextKeyMax) read as a number; no number is 0
  // "114,F3" gives key code 114, while "114" alone switches the key off, so the comma matters even
  // when the label does not. Two rows may share a code when different windows handle them:
  // allcdkey (the view) and wtkscd_all (the edits) both default to 191.
  HotKey,     // "code,label": the virtual-key code; no comma means off
  // ".\\LOG\\PLXD_YYYYMMDD.LOG" gets today's date, but "YYYYMMDD.LOG" keeps its letters, because
  // the placeholder is then at the very first character. The %s of the default is filled just for
  // the default; a percent sign in a value from the file stays plain text.
  BatchPath,  // whole; "YYYYMMDD" after the first character becomes today
};

// Who reads a key into DeskConfig (or straight from the file).
enum ReadBy : unsigned {
  // No bit is set, so a test for any reader fails. khhbwqz uses it: the start writes that key, yet
  // no value comes back into DeskConfig, and the row therefore has no member.
  kReadNever = 0,
  // Holds what has to be known before the login dialog, such as the fronts, the account completion
  // and the batch mode. A row with this bit alone keeps its start value until some code sets the
  // member; editing the file during the run does not change it.
  kReadAtStart = 1,      // the start sequence, before the login dialog
  // May be joined with kReadAtStart: SelfDealCheck has 1 | 2 = 3, so it is loaded at the start and
  // loaded again when the view is shown, and the later value wins. Since the view loads once, a
  // hand edit of the file after that waits for the next run.
  kReadByView = 2,       // the view's settings load, once when it is first shown
  // Reading the file afresh lets a front chosen in the outside speed-test tool count without a
  // restart. The values are single bits, so a further reader would take 8, not 5, which already
  // means kReadAtStart together with this one.
  kReadByNetTest = 4,    // the login dialog's network test, from the file each time
};

// How the parameter dialog writes a key it saves.
enum class SaveForm : unsigned char {
  // Speaks of the parameter dialog alone. Such a row can still be written elsewhere: the network
  // test writes TD and MD, and the batch dialog's file chooser writes plxdfile. See written_by
  // before taking a row as read-only.
  None,   // the dialog does not save it
  // Also used for on/off rows such as WtqrRLog, where 1 and 0 come out as "1" and "0". Mind
  // wtfcfs, which holds the negation of the dialog's split box: a ticked box is saved as 0, and 0
  // means that large orders are split.
  Int,    // "%d"
  // Whichever of the two texts is saved, KeyType::Flag reads the same state back.
  Flag,   // "1" or "0"
  // Suits an amount in yuan: 1234.5 is saved as "1234.50". Finer parts are lost, so 0.004 becomes
  // "0.00" and reads back as 0.
  Money,  // "%.2f", leading blanks removed
  // Six decimals, so 0.333 is saved as "0.333000"; the two decimals of Money would make it 0.33
  // and change the reserve. ylzj holds an amount or a ratio depending on ylzjfs, and this form
  // serves both: 5000 becomes "5000.000000".
  Ratio,  // "%f", leading blanks removed
  // A YYYYMMDD typed into a path goes into the file unchanged, so the same setting names a new
  // file each day. Writing the dated path back instead would pin the key to one day.
  Text,   // as typed
};

using SettingMember = std::variant<std::monostate, int DeskConfig::*, double DeskConfig::*,
                                   std::string DeskConfig::*, HotKey DeskConfig::*>;

// One row of the table. The rows are filled by position, so a field added, removed or moved here
// means changing each row, and two neighbours of the same type, such as section and key or
// written_by and meaning, can be swapped without an error. The texts are pointers to literals,
// which lets the whole table be a compile-time constant that desk_setting can search.
struct Setting {
  IniFile file;
  // The name without brackets. It is no part of the lookup in desk_setting, which goes by key
  // alone, so a key name repeated in another section would always find the earlier row.
  const char* section;
  // Has to be unique across the whole table, over both files and all sections. A numbered key is
  // looked up in its "%d" spelling, as in desk_setting("TD_Address%d"), and the number is given
  // later, when the row is read.
  const char* key;         // "%d" in it: one key per number (the front lists)
  KeyType type;
  // Kept as text for each type, so one field serves numbers, hot keys and paths alike. An empty
  // text is a valid default with its own meaning: for xs2xs it says that no price range has 2
  // decimals. The default of plxdfile is the exception to the form, as its %s stands for a date
  // the file would spell out.
  const char* fallback;    // the default, as the file would hold it
  // Test it with &, not with ==: AccountUsing holds kReadAtStart | kReadByNetTest, that is 1 | 4 =
  // 5, and a comparison with kReadAtStart would miss it. It is a plain unsigned because joined
  // bits are no longer one of the enumerators.
  unsigned read_by;        // ReadBy bits
  // Gives the form of the text, not the condition for saving. The error log path and the
  // write-back rows are saved in batch mode only, which is told in words in written_by, so code
  // that walks the table by this field has to apply that condition itself.
  SaveForm save;
  // A pointer to a member, not to a variable, so the same constant table works on whichever
  // DeskConfig object is passed in. monostate comes first in the variant, which is why {} in a row
  // means no member. Code that visits the variant needs a branch for it: khhbwqz and the two
  // numbered front lists have nothing to fill.
  SettingMember member;    // monostate: not kept in DeskConfig
  // Words for the settings reference, not a switch: changing them changes no behaviour. Use "" and
  // not a null pointer when nobody writes the key, so that the field can be treated as text
  // without a check.
  const char* written_by;  // who writes it into the file ("" for nobody)
  // Goes into the generated reference, so a change in how a key works has to be told here as well,
  // and the reference generated again. Where a key is kept but has no effect, as with zdhqsx, this
  // text is the place that says so.
  const char* meaning;
};

// clang-format off
inline constexpr Setting kDeskSettings[] = {
  // .\config.ini [COMM]
  {IniFile::Config, "COMM", "isLicense", KeyType::Flag, "0", kReadAtStart, SaveForm::None, &DeskConfig::isLicense,
   "start: 1 once accepted",
   "The user agreement was accepted once; while 0 the start shows the agreement dialog."},
  {IniFile::Config, "COMM", "TD", KeyType::WholeText, "", kReadAtStart, SaveForm::None, &DeskConfig::TD,
   "network test, when the front it chose differs",
   "Trading front address (or several, comma-separated) registered with the trader API."},
  {IniFile::Config, "COMM", "MD", KeyType::WholeText, "", kReadAtStart, SaveForm::None, &DeskConfig::MD,
   "network test, when the front it chose differs",
   "Market-data front address registered with the market-data library."},
  {IniFile::Config, "COMM", "RLog", KeyType::Flag, "0", kReadByView, SaveForm::None, &DeskConfig::RLog, "",
   "Also write cancel results and the answers of spot-position transfers and inquiries into the main log."},
  {IniFile::Config, "COMM", "KLog", KeyType::Flag, "0", kReadByView, SaveForm::None, &DeskConfig::KLog, "",
   "Append every key pressed in a price edit to .\\log\\key.txt."},
  {IniFile::Config, "COMM", "TraceS", KeyType::Flag, "0", kReadByView, SaveForm::None, &DeskConfig::TraceS, "",
   "Latency tracing: orders and cancels carry the high-resolution counter in their trace text, and order reports "
   "feed the latency statistics logged at exit."},
  {IniFile::Config, "COMM", "WTCX", KeyType::Flag, "1", kReadByView, SaveForm::None, &DeskConfig::WTCX, "",
   "Query the orders after the positions in the account query chain."},
  {IniFile::Config, "COMM", "CJCX", KeyType::Flag, "0", kReadByView, SaveForm::None, &DeskConfig::CJCX, "",
   "Query the trades after the orders in the account query chain."},

  // .\config.ini [TRADE]: account, batch mode, logs, write-back
  {IniFile::Config, "TRADE", "defaultkhh", KeyType::Text, "", kReadAtStart, SaveForm::None, &DeskConfig::defaultkhh,
   "login dialog on OK, with account completion on",
   "Default account, preset in the login dialog when [Account] If_remember is on; dropped (in memory, with a "
   "message) when its length is not khhlen."},
  {IniFile::Config, "TRADE", "khhzdbw", KeyType::Flag, "0", kReadAtStart, SaveForm::None, &DeskConfig::khhzdbw, "",
   "Account completion in the login dialog: a short account is filled to khhlen characters with the prefix "
   "[Account] Prefixion and the fill text khhbwc."},
  {IniFile::Config, "TRADE", "khhbwc", KeyType::Text, "0", kReadAtStart, SaveForm::None, &DeskConfig::khhbwc, "",
   "Fill text of account completion, repeated between the prefix and the typed account."},
  {IniFile::Config, "TRADE", "khhlen", KeyType::Int, "12", kReadAtStart, SaveForm::None, &DeskConfig::khhlen,
   "start, before reading it: 12 when AccountUsing is 1, 8 when it is 2",
   "Account length."},
  {IniFile::Config, "TRADE", "khhbwqz", KeyType::Text, "", kReadNever, SaveForm::None, {},
   "start, every time: a copy of [Account] Prefixion",
   "Copy of the account prefix for outside tools; the desk never reads it."},
  {IniFile::Config, "TRADE", "plxd", KeyType::Int, "0", kReadAtStart, SaveForm::None, &DeskConfig::plxd, "",
   "Batch mode (non-zero: on), fixed for the run: the batch dialog and F6, the frame's batch text, the write-back "
   "files and the write-back controls of the parameter dialog."},
  {IniFile::Config, "TRADE", "SelfDealCheck", KeyType::Flag, "1", kReadAtStart | kReadByView, SaveForm::Int,
   &DeskConfig::SelfDealCheck, "parameter dialog",
   "Ask for the self-trade check with every order (the order's check flag '1' on, '0' off); logged at start and "
   "after each parameter change."},
  {IniFile::Config, "TRADE", "err_log_file", KeyType::WholeText, ".\\LOG\\ERR_YYYYMMDD.LOG", kReadAtStart,
   SaveForm::Text, &DeskConfig::err_log_file, "parameter dialog, in batch mode",
   "Error log path; YYYYMMDD stands for the date."},
  {IniFile::Config, "TRADE", "WtqrFP", KeyType::WholeText, ".\\LOG\\WT_YYYYMMDD.LOG", kReadByView, SaveForm::Text,
   &DeskConfig::WtqrFP, "parameter dialog, in batch mode",
   "Order write-back file; YYYYMMDD stands for the date."},
  {IniFile::Config, "TRADE", "CjFP", KeyType::WholeText, ".\\LOG\\CJ_YYYYMMDD.LOG", kReadByView, SaveForm::Text,
   &DeskConfig::CjFP, "parameter dialog, in batch mode", "Trade write-back file."},
  {IniFile::Config, "TRADE", "ZJFile", KeyType::WholeText, ".\\LOG\\ZJ_YYYYMMDD.LOG", kReadByView, SaveForm::Text,
   &DeskConfig::ZJFile, "parameter dialog, in batch mode", "Funds write-back file."},
  {IniFile::Config, "TRADE", "GPFile", KeyType::WholeText, ".\\LOG\\GP_YYYYMMDD.LOG", kReadByView, SaveForm::Text,
   &DeskConfig::GPFile, "parameter dialog, in batch mode", "Positions write-back file."},
  {IniFile::Config, "TRADE", "ZHGPFile", KeyType::WholeText, ".\\LOG\\ZHGP_YYYYMMDD.LOG", kReadByView,
   SaveForm::Text, &DeskConfig::ZHGPFile, "parameter dialog, in batch mode",
   "Combination-positions write-back file."},
  {IniFile::Config, "TRADE", "HYXXfile", KeyType::WholeText, ".\\LOG\\HYXX_YYYYMMDD.LOG", kReadByView,
   SaveForm::Text, &DeskConfig::HYXXfile, "parameter dialog, in batch mode", "Contract write-back file."},
  {IniFile::Config, "TRADE", "WtqrRLog", KeyType::Flag, "0", kReadByView, SaveForm::Int, &DeskConfig::WtqrRLog,
   "parameter dialog, in batch mode", "Write the order write-back file (batch mode)."},
  {IniFile::Config, "TRADE", "CjRLog", KeyType::Flag, "0", kReadByView, SaveForm::Int, &DeskConfig::CjRLog,
   "parameter dialog, in batch mode", "Write the trade write-back file (batch mode)."},
  {IniFile::Config, "TRADE", "ZJLog", KeyType::Flag, "0", kReadAtStart | kReadByView, SaveForm::Int,
   &DeskConfig::ZJLog, "parameter dialog, in batch mode", "Write the funds write-back file (batch mode)."},
  {IniFile::Config, "TRADE", "GPLog", KeyType::Flag, "0", kReadAtStart | kReadByView, SaveForm::Int,
   &DeskConfig::GPLog, "parameter dialog, in batch mode", "Write the positions write-back file (batch mode)."},
  {IniFile::Config, "TRADE", "ZHGPLog", KeyType::Flag, "0", kReadAtStart | kReadByView, SaveForm::Int,
   &DeskConfig::ZHGPLog, "parameter dialog, in batch mode",
   "Write the combination-positions write-back file (batch mode)."},
  {IniFile::Config, "TRADE", "HYXXLog", KeyType::Flag, "0", kReadAtStart | kReadByView, SaveForm::Int,
   &DeskConfig::HYXXLog, "parameter dialog, in batch mode",
   "Write the contract write-back file while a batch file runs."},
  {IniFile::Config, "TRADE", "wt_cjsl", KeyType::Flag, "1", kReadByView, SaveForm::None, &DeskConfig::wt_cjsl, "",
   "Order write-back lines end with the traded volume and the traded amount."},
  {IniFile::Config, "TRADE", "plxdfile", KeyType::BatchPath, ".\\LOG\\PLXD_%s.LOG", kReadByView, SaveForm::None,
   &DeskConfig::plxdfile, "batch dialog's file chooser",
   "Current batch order file. Missing or empty: the default with today's date for %s; a value is never a format, "
   "only YYYYMMDD after its first character becomes today's date."},

  // .\config.ini [TRADE]: order entry
  {IniFile::Config, "TRADE", "mrgdje", KeyType::Decimal, "0", kReadByView, SaveForm::Money, &DeskConfig::mrgdje,
   "parameter dialog",
   "Fixed amount in yuan for the suggested opening quantity of both panels: above 0.125 the suggestion is this "
   "amount divided by the panel's price, truncated."},
  {IniFile::Config, "TRADE", "mrgdsl", KeyType::Int, "0", kReadByView, SaveForm::Int, &DeskConfig::mrgdsl,
   "parameter dialog",
   "Fixed buy quantity: above 0 it caps the suggested buy quantity, and is sent when the quantity field is empty "
   "and swjgzjfswt is on."},
  {IniFile::Config, "TRADE", "mcgdsl", KeyType::Int, "0", kReadByView, SaveForm::Int, &DeskConfig::mcgdsl,
   "parameter dialog", "Fixed sell quantity, as mrgdsl for the sell side."},
  {IniFile::Config, "TRADE", "swjgzjfswt", KeyType::Flag, "0", kReadByView, SaveForm::Flag, &DeskConfig::swjgzjfswt,
   "parameter dialog",
   "Enter in a price field sends the order at once (off: Enter moves to the next field, and an empty quantity is "
   "an error)."},
  {IniFile::Config, "TRADE", "zdhqsx", KeyType::Flag, "0", kReadByView, SaveForm::Flag, &DeskConfig::zdhqsx,
   "parameter dialog", "The parameter \"自动刷新提示价格\"; kept and edited only."},
  {IniFile::Config, "TRADE", "zdsxkwtsl", KeyType::Flag, "0", kReadByView, SaveForm::Int, &DeskConfig::zdsxkwtsl,
   "parameter dialog, always 0", "Kept only; every parameter save writes 0."},
  {IniFile::Config, "TRADE", "mrjgts", KeyType::Text, "none", kReadByView, SaveForm::Text, &DeskConfig::mrjgts,
   "parameter dialog",
   "Buy price hint: none, zxj (last price), mcp1..mcp5 (ask level 1-5), mrp1..mrp5 (bid level 1-5)."},
  {IniFile::Config, "TRADE", "mcjgts", KeyType::Text, "none", kReadByView, SaveForm::Text, &DeskConfig::mcjgts,
   "parameter dialog", "Sell price hint, the same values as mrjgts."},
  {IniFile::Config, "TRADE", "maxwtsl", KeyType::Int, "1000", kReadByView, SaveForm::Int, &DeskConfig::maxwtsl,
   "parameter dialog",
   "The parameter \"大单分拆基数\"; kept and edited only (a split uses the contract's per-order maximum)."},
  {IniFile::Config, "TRADE", "wtfcfs", KeyType::Int, "0", kReadByView, SaveForm::Int, &DeskConfig::wtfcfs,
   "parameter dialog, the negation of its split box",
   "0: a large order is split into at most 20 child orders; otherwise it is not split."},
  {IniFile::Config, "TRADE", "nWADD", KeyType::Int, "100", kReadByView, SaveForm::Int, &DeskConfig::nWADD,
   "parameter dialog", "Step of the quick quantity increase and decrease in the two quantity edits."},
  {IniFile::Config, "TRADE", "ylzjfs", KeyType::Int, "0", kReadByView, SaveForm::Int, &DeskConfig::ylzjfs,
   "parameter dialog", "How funds are reserved: 0 by amount, 1 by ratio."},
  {IniFile::Config, "TRADE", "ylzj", KeyType::Decimal, "0.0", kReadByView, SaveForm::Ratio, &DeskConfig::ylzj,
   "parameter dialog",
   "Reserve amount, or ratio (between 0 and 1), taken off the available funds before the buy quantity is "
   "computed."},
  {IniFile::Config, "TRADE", "wtqrts", KeyType::Int, "0", kReadByView, SaveForm::None, &DeskConfig::wtqrts, "",
   "Buttons of the market-order confirmation: 0 the price shows \"市价\" and YES has the focus; 1 NO has the focus "
   "and is the default button; 2 YES is drawn as the default button and NO has the focus."},
  {IniFile::Config, "TRADE", "mrslts", KeyType::Flag, "1", kReadByView, SaveForm::None, &DeskConfig::mrslts, "",
   "Fill the buy quantity field with the suggested quantity."},
  {IniFile::Config, "TRADE", "mcslts", KeyType::Flag, "1", kReadByView, SaveForm::None, &DeskConfig::mcslts, "",
   "Fill the sell quantity field with the suggested quantity."},
  {IniFile::Config, "TRADE", "cdxssl", KeyType::Int, "10", kReadByView, SaveForm::None, &DeskConfig::cdxssl, "",
   "Rows of the cancellable-order list."},
  {IniFile::Config, "TRADE", "cjxssl", KeyType::Int, "10", kReadByView, SaveForm::None, &DeskConfig::cjxssl, "",
   "Rows of the trade list; raised to cdxssl when smaller."},
  {IniFile::Config, "TRADE", "wkcwtfhwz", KeyType::Text, "MRJG", kReadByView, SaveForm::None,
   &DeskConfig::wkcwtfhwz, "",
   "Field focused when no cancellable order is left: MRDM/MCDM buy/sell code, MRJG/MCJG buy/sell price, "
   "MRSL/MCSL buy/sell quantity."},
  {IniFile::Config, "TRADE", "wkcwtgjmmbz", KeyType::Flag, "0", kReadByView, SaveForm::None,
   &DeskConfig::wkcwtgjmmbz, "",
   "With wkcwtfhwz: only its last two letters count (DM, JG, SL), on the side whose panel is active."},
  {IniFile::Config, "TRADE", "mrcghfhwz", KeyType::Text, "MCJG", kReadByView, SaveForm::None,
   &DeskConfig::mrcghfhwz, "",
   "Field focused when the report that a buy order was taken arrives (the codes of wkcwtfhwz); the sell panel is "
   "then active."},
  {IniFile::Config, "TRADE", "mccghfhwz", KeyType::Text, "MRJG", kReadByView, SaveForm::None,
   &DeskConfig::mccghfhwz, "",
   "Field focused when the report that a sell order was taken arrives; the buy panel is then active."},
  {IniFile::Config, "TRADE", "cd_f1_fhwz", KeyType::Text, "MRJG", kReadByView, SaveForm::None,
   &DeskConfig::cd_f1_fhwz, "", "Field focused when the buy panel is selected (F1)."},
  {IniFile::Config, "TRADE", "cd_f2_fhwz", KeyType::Text, "MCJG", kReadByView, SaveForm::None,
   &DeskConfig::cd_f2_fhwz, "", "Field focused when the sell panel is selected (F2)."},
  {IniFile::Config, "TRADE", "bljgxsws", KeyType::Int, "2", kReadByView, SaveForm::None, &DeskConfig::bljgxsws, "",
   "Decimals that may be typed in a price; -1: the price field's own decimals."},
  {IniFile::Config, "TRADE", "xshmxs", KeyType::Flag, "1", kReadByView, SaveForm::None, &DeskConfig::xshmxs, "",
   "Prices show the contract's decimals, and typed decimals are limited to the smaller of the two."},
  {IniFile::Config, "TRADE", "xs0xs", KeyType::Text, "10,1000", kReadByView, SaveForm::None, &DeskConfig::xs0xs, "",
   "Price range (low,high) in which prices have 0 decimals."},
  {IniFile::Config, "TRADE", "xs1xs", KeyType::Text, "0,10", kReadByView, SaveForm::None, &DeskConfig::xs1xs, "",
   "Price range with 1 decimal."},
  {IniFile::Config, "TRADE", "xs2xs", KeyType::Text, "", kReadByView, SaveForm::None, &DeskConfig::xs2xs, "",
   "Price range with 2 decimals (empty: none). The ranges are tried for 2, 1, then 0 decimals; the last match "
   "wins."},
  {IniFile::Config, "TRADE", "backspace_onechar", KeyType::Int, "1", kReadByView, SaveForm::None,
   &DeskConfig::backspace_onechar, "",
   "Backspace in a price edit with text selected: 1 deletes the last character; 2 keeps the text before the "
   "selection; 0 keeps the text before the selection while the edit is untouched since it gained the focus or "
   "since a limit-price key, and otherwise deletes the last character."},
  {IniFile::Config, "TRADE", "WTSL_LOCK", KeyType::Flag, "0", kReadByView, SaveForm::None, &DeskConfig::WTSL_LOCK,
   "", "A price change does not recompute the suggested quantity once the quantity was typed by hand."},

  // .\config.ini [TRADE]: hot keys, "virtual-key code,label" (the label is for the reader of the file)
  {IniFile::Config, "TRADE", "k_buy", KeyType::HotKey, "65,a", kReadByView, SaveForm::None, &DeskConfig::k_buy, "",
   "Select the buy panel (in an edit: acts as F1)."},
  {IniFile::Config, "TRADE", "k_sell", KeyType::HotKey, "83,s", kReadByView, SaveForm::None, &DeskConfig::k_sell,
   "", "Select the sell panel (in an edit: acts as F2)."},
  {IniFile::Config, "TRADE", "k_cancel", KeyType::HotKey, "68,d", kReadByView, SaveForm::None,
   &DeskConfig::k_cancel, "", "Focus the cancellable-order list."},
  {IniFile::Config, "TRADE", "allcdkey", KeyType::HotKey, "191,/", kReadByView, SaveForm::None,
   &DeskConfig::allcdkey, "", "Cancel every cancellable order (keys of the view)."},
  {IniFile::Config, "TRADE", "allcdkey1", KeyType::HotKey, "111,/", kReadByView, SaveForm::None,
   &DeskConfig::allcdkey1, "", "Cancel every cancellable order (keys of the view and the edits)."},
  {IniFile::Config, "TRADE", "wtkscd_all", KeyType::HotKey, "191,/", kReadByView, SaveForm::None,
   &DeskConfig::wtkscd_all, "", "Cancel every cancellable order (keys of the edits)."},
  {IniFile::Config, "TRADE", "wtkscd_last", KeyType::HotKey, "114,F3", kReadByView, SaveForm::None,
   &DeskConfig::wtkscd_last, "", "Cancel the newest order (keys of the edits)."},
  {IniFile::Config, "TRADE", "kssxkwtsl", KeyType::HotKey, "27,esc", kReadByView, SaveForm::None,
   &DeskConfig::kssxkwtsl, "",
   "Forget the typed quantities of both panels and recompute both suggested opening quantities; the prices stay."},
  {IniFile::Config, "TRADE", "price_up_key", KeyType::HotKey, "187,=", kReadByView, SaveForm::None,
   &DeskConfig::price_up_key, "", "Raise the price by one tick, at most to the upper limit."},
  {IniFile::Config, "TRADE", "price_down_key", KeyType::HotKey, "189,-", kReadByView, SaveForm::None,
   &DeskConfig::price_down_key, "", "Lower the price by one tick, at least to the lower limit."},
  {IniFile::Config, "TRADE", "ztjwt_key", KeyType::HotKey, "90,Z", kReadByView, SaveForm::None,
   &DeskConfig::ztjwt_key, "", "Put the upper limit price into the price field."},
  {IniFile::Config, "TRADE", "dtjwt_key", KeyType::HotKey, "88,X", kReadByView, SaveForm::None,
   &DeskConfig::dtjwt_key, "", "Put the lower limit price into the price field."},
  {IniFile::Config, "TRADE", "deleteonechar", KeyType::HotKey, "32,space", kReadByView, SaveForm::None,
   &DeskConfig::deleteonechar, "", "Delete the last character of the price."},

  // .\address.ini, kept by the network speed-test tool; the desk only reads it
  {IniFile::Address, "NowUsing", "AccountUsing", KeyType::Int, "2", kReadAtStart | kReadByNetTest, SaveForm::None,
   &DeskConfig::AccountUsing, "",
   "1 production system, 2 test system: chooses khhlen, the front lists the network test takes, and the texts "
   "\"(生产)\"/\"(测试)\" and \"连接生产服务器,成功!\"/\"连接测试服务器,成功!\"."},
  {IniFile::Address, "DefaultAddress", "TD_Qlook", KeyType::Int, "2", kReadAtStart | kReadByNetTest, SaveForm::None,
   &DeskConfig::TD_Qlook, "", "Number of the trading front in [TD_List] for the test system."},
  {IniFile::Address, "DefaultAddress", "MD_Qlook", KeyType::Int, "2", kReadAtStart | kReadByNetTest, SaveForm::None,
   &DeskConfig::MD_Qlook, "", "Number of the market-data front in [MD_List] for the test system."},
  {IniFile::Address, "DefaultAddress", "TD_Actual", KeyType::Int, "8", kReadAtStart | kReadByNetTest,
   SaveForm::None, &DeskConfig::TD_Actual, "", "Number of the trading front for the production system."},
  {IniFile::Address, "DefaultAddress", "MD_Actual", KeyType::Int, "8", kReadAtStart | kReadByNetTest,
   SaveForm::None, &DeskConfig::MD_Actual, "", "Number of the market-data front for the production system."},
  {IniFile::Address, "TD_List", "TD_Address%d", KeyType::Text, "", kReadByNetTest, SaveForm::None, {}, "",
   "Trading front address number n (TD_Address1, TD_Address2, ...)."},
  {IniFile::Address, "MD_List", "MD_Address%d", KeyType::Text, "", kReadByNetTest, SaveForm::None, {}, "",
   "Market-data front address number n."},
  {IniFile::Address, "Account", "Prefixion", KeyType::Text, "", kReadAtStart, SaveForm::None, &DeskConfig::Prefixion,
   "", "Account prefix of account completion; the start copies it to [TRADE] khhbwqz."},
  {IniFile::Address, "Account", "If_remember", KeyType::Flag, "0", kReadAtStart, SaveForm::None,
   &DeskConfig::If_remember, "", "Preset the login account with defaultkhh."},
  {IniFile::Address, "Account", "If_hide", KeyType::Flag, "0", kReadAtStart, SaveForm::None, &DeskConfig::If_hide,
   "", "Mask the account in the login dialog."},
};
// clang-format on

std::span<const Setting> desk_settings();

namespace settings_detail {
// Compares the whole text, length included and case observed: "TD" does not match "TD_Qlook", nor
// "td" match "TD". a must not be null, since its length is found by running to the closing zero.
constexpr bool same(const char* a, std::string_view b) { return std::string_view(a) == b; }
}  // namespace settings_detail

// The row of a key, found while compiling: a key missing from the table does
// not build.
consteval const Setting& desk_setting(std::string_view key) {
  // Goes from the top and stops at the first match. The returned reference points into the table
  // itself, which lives as long as the program, so callers may keep it.
  for (const Setting& s : kDeskSettings)
    if (settings_detail::same(s.key, key)) return s;
  // Reached when no row matches. A throw cannot be part of a constant expression, so the call
  // fails to compile and nothing is thrown at run time. For the same reason the key has to be a
  // constant; a name known only at run time must be searched for in desk_settings() instead.
  throw "no such desk setting";
}

// The path of the row's file in cfg.
const std::string& setting_file(const DeskConfig& cfg, const Setting& s);

// Reads a row from file with its type and default. number fills a "%d" key.
int read_setting_int(const std::string& file, const Setting& s);
// number matters for the front lists, which count from 1, so leaving it at 0 there asks for an
// entry outside the list. It comes from other rows: with AccountUsing 2 and TD_Qlook 2 the test
// front is TD_Address2; with AccountUsing 1 and TD_Actual 8 the production front is TD_Address8.
std::string read_setting_text(const std::string& file, const Setting& s, int number = 0);

// Writes value as the row's key into its section. False when the file
// refuses it (profile_write).
bool write_setting(const std::string& file, const Setting& s, const std::string& value);

// The text the parameter dialog saves for a row, from the values in cfg.
std::string saved_text(const DeskConfig& cfg, const Setting& s);

}  // namespace orv::desk
