// Test kit, internal to the trading front. The request families that the
// front answers alike (insert, cancel, a return with a status): exercises,
// locks, combinations, conditional orders and combined exercises.
#pragma once

#include <cstdint>

#include "qvex_packages.h"
#include "qvex_records.h"

namespace KirvTest {

namespace pkg = KirvBase::pkg;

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
  std::uint16_t insert_tid;
  std::uint16_t insert_rsp_tid;
  const KirvBase::QvexFieldDescriptor* insert;
  std::uint16_t rtn_tid;
  const KirvBase::QvexFieldDescriptor* rtn;
  std::uint16_t insert_err_tid;
  std::uint16_t action_tid;
  std::uint16_t action_rsp_tid;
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
    {"exercise", pkg::kReqInputExercise, pkg::kRspInputExercise, &QvexInputExerciseField::m_descriptor,
     pkg::kRtnExercise, &QvexExerciseField::m_descriptor, pkg::kErrRtnInputExercise, pkg::kReqInputExerciseAction,
     pkg::kRspInputExerciseAction, &QvexInputExerciseActionField::m_descriptor, pkg::kErrRtnInputExerciseAction,
     "ExerciseRef", "ExerciseSysID", "ExerciseStatus", false, kExerciseAccepted, kExerciseCancelled},
    {"lock", pkg::kReqInputLock, pkg::kRspInputLock, &QvexInputLockField::m_descriptor, pkg::kRtnLock,
     &QvexLockField::m_descriptor, pkg::kErrRtnInputLock, pkg::kReqInputLockAction, pkg::kRspInputLockAction,
     &QvexInputLockActionField::m_descriptor, pkg::kErrRtnInputLockAction, "LockRef", "LockSysID", "LockStatus", false,
     kOtherAccepted, kOtherCancelled},
    {"combination", pkg::kReqInputCombOrder, pkg::kRspInputCombOrder, &QvexInputCombOrderField::m_descriptor,
     pkg::kRtnCombOrder, &QvexCombOrderField::m_descriptor, pkg::kErrRtnInputCombOrder, pkg::kReqInputCombOrderAction,
     pkg::kRspInputCombOrderAction, &QvexInputCombOrderActionField::m_descriptor, pkg::kErrRtnInputCombOrderAction,
     "CombOrderRef", "CombOrderSysID", "CombOrderStatus", false, kCombAccepted, kCombCancelled},
    {"conditional", pkg::kReqInputCondOrder, pkg::kRspInputCondOrder, &QvexInputCondOrderField::m_descriptor,
     pkg::kRtnConditionOrder, &QvexConditionOrderField::m_descriptor, pkg::kErrRtnInputCondOrder,
     pkg::kReqInputCondOrderAction, pkg::kRspInputCondOrderAction, &QvexInputCondOrderActionField::m_descriptor,
     pkg::kErrRtnInputCondOrderAction, "CondOrderRef", "CondOrderID", "CondOrderStatus", true, kOtherAccepted,
     kOtherCancelled},
    {"combined exercise", pkg::kReqInputCombExercise, pkg::kRspInputCombExercise,
     &QvexInputCombExerciseField::m_descriptor, pkg::kRtnCombExercise, &QvexCombExerciseField::m_descriptor,
     pkg::kErrRtnInputCombExercise, pkg::kReqInputCombExerciseAction, pkg::kRspInputCombExerciseAction,
     &QvexInputCombExerciseActionField::m_descriptor, pkg::kErrRtnInputCombExerciseAction, "CombExerciseRef",
     "CombExerciseSysID", "ExerciseStatus", false, kExerciseAccepted, kExerciseCancelled},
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
