// Public. The desk's adapter to the trader API: creating and starting the API
// object, the login with its terminal information, the disk serial, and the
// request wrappers by their own names; every request goes out through
// TraderRequests (trader_requests.h), which gates it and gives it a fresh id.
//
// Thread contract: TdCreateApi and TdLogin run on the GUI thread; the
// wrappers may be called from any thread (the request id is atomic and the
// API object may be called from several threads at once).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "desk_records.h"
#include "send_gate.h"
#include "sysinfo.h"

namespace orv::desk {

class DeskContext;

// The answer of a wrapper given a null record. It is not 0, which means
// "accepted".
constexpr int kNullRecord = -3;

// (Re)creates the trader API object through ctx.trader_factory: release of
// the old one, flow directory ".\jy\" and scrambling on, the spi, the fronts
// of [COMM] TD (whole addresses only; a list longer than the API takes keeps
// the addresses that fit and logs the rest), both flows from the front's
// current count, Init, and the connection-information request.
void TdCreateApi(DeskContext& ctx);
// Releases the trader API object (a no-op without one).
void TdReleaseApi(DeskContext& ctx);

// -2 without a state object, else ReqUserLogin's result. Reads the disk
// serial on every call.
int TdLogin(DeskContext& ctx, const std::string& account, const std::string& password);

// "PC;IIP=..;IPORT=..;LIP=..;MAC=..;HD=..;" from the connection information
// and the disk serial.
std::string terminal_info(const CKIRVQvexJQConnectionInfoField& conn, const std::string& disk_serial);

// Serial and model from 256 IDENTIFY words (words 10-19 and 27-46, high byte
// first, blanks skipped, trailing white space removed). True when the serial
// is accepted (its first or twentieth character is a letter or digit).
bool ConvertIdentifyData(const std::uint16_t* words, std::string& serial, std::string& model);
// A storage-descriptor text at offset: hex pairs when they decode to
// printable bytes, else the text itself; trimmed. Offset 0 gives "".
std::string DecodeDescriptorString(const char* descriptor, std::size_t size, std::size_t offset);
// Where the disk serial is read from; tests replace the sources.
struct DiskSerialSources {
  // The IDENTIFY words of physical disk n (false: none).
  std::function<bool(int, std::uint16_t (&)[256])> identify = orv::sysinfo::identify_words;
  std::string sys_root = "/sys";
};
// The disk serial: the IDENTIFY answer of disk 0, then of disk 1, taken by
// ConvertIdentifyData's rule; else the first serial the kernel shows whose
// first or twentieth character is a letter or digit. Empty when none is found
// (the login then falls back to the volume serial).
std::string ReadHardDiskSerial(const DiskSerialSources& sources = {});

int TdQryShareholderAccount(DeskContext& ctx);
int TdQryTradingAccount(DeskContext& ctx);
// Each with what the trader sees of it, for the send gate (send_gate.h).
int TdInputOrder(DeskContext& ctx, CKIRVQvexJQInputOrderField* rec, const OrderSight& seen);
int TdInputExercise(DeskContext& ctx, CKIRVQvexJQInputExerciseField* rec, const LineSight& seen);
int TdInputExerciseAction(DeskContext& ctx, CKIRVQvexJQInputExerciseActionField* rec, const CancelSight& seen);
int TdInputCombOrder(DeskContext& ctx, CKIRVQvexJQInputCombOrderField* rec, const LineSight& seen);
// The cancel keeps CombOrderRef (the reference of the order it cancels) and
// takes the new id in CombOrderActionRef.
int TdInputCombOrderAction(DeskContext& ctx, CKIRVQvexJQInputCombOrderActionField* rec, const CancelSight& seen);
// A contract query (all contracts for an empty code); -2 / -1 as the wrappers.
int TdQrySecurity(DeskContext& ctx, const std::string& code, char exchange);

// The high-resolution counter as "%32.0f" without its leading blanks.
std::string counter_text(std::int64_t counter);

}  // namespace orv::desk
