// Test kit, internal to the trading front. The request families that the
// front answers alike (insert, cancel, a return with a status): exercises,
// locks, combinations, conditional orders and combined exercises.
#pragma once

#include <cstdint>

#include "qvex_records.h"

namespace KirvTest {

// Status letters of the other returns. Exercises (and combined exercises,
// which share their status) and combination orders take the letters the
// desk names for them: '4' received by the exchange and '5' withdrawn for an
// exercise, '1' received and '5' all cancelled for a combination order.
// Locks and conditional orders have no letters named anywhere; the front
// keeps its own.
inline constexpr char kExerciseAccepted = '4';
inline constexpr char kExerciseCancelled = '5';
inline constexpr char kCombAccepted = '1';
inline constexpr char kCombCancelled = '5';
inline constexpr char kOtherAccepted = '3';
inline constexpr char kOtherCancelled = '5';

// The operate status of an order report: the last operation on the order
// was accepted (its insert, or its cancel). The desk reads '1' as a cancel
// still on its way and '4' as a refused cancel.
inline constexpr char kOperateAccepted = '2';

struct OtherKind {
  const char* name;
  std::uint16_t insert_tid;  // answer: + 1
  const KirvBase::QvexFieldDescriptor* insert;
  std::uint16_t rtn_tid;
  const KirvBase::QvexFieldDescriptor* rtn;
  std::uint16_t insert_err_tid;
  std::uint16_t action_tid;  // answer: + 1
  const KirvBase::QvexFieldDescriptor* action;
  std::uint16_t action_err_tid;
  const char* ref;     // the client's reference (int)
  const char* sys;     // the front's id (text, or int for conditional orders)
  const char* status;  // status member of the return
  bool sys_is_int;
  char accepted;   // the status of an accepted return ...
  char cancelled;  // ... and of a cancelled one
};

inline const OtherKind kOtherKinds[] = {
    {"exercise", 0x4008, &QvexInputExerciseField::m_descriptor, 0x400a, &QvexExerciseField::m_descriptor, 0x400b,
     0x400c, &QvexInputExerciseActionField::m_descriptor, 0x400e, "ExerciseRef", "ExerciseSysID", "ExerciseStatus",
     false, kExerciseAccepted, kExerciseCancelled},
    {"lock", 0x400f, &QvexInputLockField::m_descriptor, 0x4011, &QvexLockField::m_descriptor, 0x4012, 0x4013,
     &QvexInputLockActionField::m_descriptor, 0x4015, "LockRef", "LockSysID", "LockStatus", false,
     kOtherAccepted, kOtherCancelled},
    {"combination", 0x401e, &QvexInputCombOrderField::m_descriptor, 0x4020, &QvexCombOrderField::m_descriptor,
     0x4021, 0x4022, &QvexInputCombOrderActionField::m_descriptor, 0x4024, "CombOrderRef", "CombOrderSysID",
     "CombOrderStatus", false, kCombAccepted, kCombCancelled},
    {"conditional", 0x4025, &QvexInputCondOrderField::m_descriptor, 0x4027, &QvexConditionOrderField::m_descriptor,
     0x4028, 0x4029, &QvexInputCondOrderActionField::m_descriptor, 0x402b, "CondOrderRef", "CondOrderID",
     "CondOrderStatus", true, kOtherAccepted, kOtherCancelled},
    {"combined exercise", 0x402c, &QvexInputCombExerciseField::m_descriptor, 0x402e,
     &QvexCombExerciseField::m_descriptor, 0x402f, 0x4030, &QvexInputCombExerciseActionField::m_descriptor, 0x4032,
     "CombExerciseRef", "CombExerciseSysID", "ExerciseStatus", false, kExerciseAccepted, kExerciseCancelled},
};


inline constexpr char kDirectionBuy = '0';
inline constexpr char kDirectionSell = '1';
inline constexpr char kTransferIn = '1';  // into the trading account (positions)

// Fund transfer directions as the desk sends them, and the status of an
// accepted transfer, which the desk waits for before it closes its dialog.
inline constexpr char kFundFromCounter = '2';
inline constexpr char kFundToCounter = '3';
inline constexpr char kFundFromBank = '6';
inline constexpr char kFundToBank = '7';
inline constexpr char kTransferAccepted = '1';

}  // namespace KirvTest
