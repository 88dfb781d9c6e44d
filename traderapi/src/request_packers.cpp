// The packers of the user session: one package per request, the public
// record copied member by member into its wire record.
#include <cstddef>
#include <cstring>

#include "api_common.h"
#include "business_unit.h"
#include "login_record.h"
#include "qvex_packages.h"
#include "qvex_records.h"
#include "request_result.h"
#include "user_api_session.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {

namespace pkg = KirvBase::pkg;

// Where each request's wire record keeps its RequestID, by leaf TID.
struct RequestLeaf {
  // The leaf's TID is the search key in request_id_of.
  std::uint16_t tid;
  // The least payload length accepted before the id is read.
  std::uint16_t size;
  std::uint16_t request_id_offset;
};

// Each listed record must have a kTid and a RequestID member, or the table does not compile.
#define JQ_REQUEST_LEAF(Wire) {Wire::kTid, sizeof(Wire), offsetof(Wire, RequestID)}
// The order of entries does not matter, as the search is linear and by TID. A record written by a
// packer but left out here would make request_id_of return false for its packages.
constexpr RequestLeaf kRequestLeaves[] = {
    JQ_REQUEST_LEAF(QvexConnectionInfoField),
    JQ_REQUEST_LEAF(QvexReqUserLoginField),
    JQ_REQUEST_LEAF(QvexUserLogoutField),
    JQ_REQUEST_LEAF(QvexUserPasswordUpdateField),
    JQ_REQUEST_LEAF(QvexReqInputDeviceSerialField),
    JQ_REQUEST_LEAF(QvexInputOrderField),
    JQ_REQUEST_LEAF(QvexInputOrderActionField),
    JQ_REQUEST_LEAF(QvexInputExerciseField),
    JQ_REQUEST_LEAF(QvexInputExerciseActionField),
    JQ_REQUEST_LEAF(QvexInputLockField),
    JQ_REQUEST_LEAF(QvexInputLockActionField),
    JQ_REQUEST_LEAF(QvexInputCombOrderField),
    JQ_REQUEST_LEAF(QvexInputCombOrderActionField),
    JQ_REQUEST_LEAF(QvexInputCondOrderField),
    JQ_REQUEST_LEAF(QvexInputCondOrderActionField),
    JQ_REQUEST_LEAF(QvexInputCombExerciseField),
    JQ_REQUEST_LEAF(QvexInputCombExerciseActionField),
    JQ_REQUEST_LEAF(QvexReqInquiryMaxLockVolumeField),
    JQ_REQUEST_LEAF(QvexReqInquiryMaxCoverVolumeField),
    JQ_REQUEST_LEAF(QvexReqInquirySplitCombMarginDifferenceField),
    JQ_REQUEST_LEAF(QvexInputTransferFundField),
    JQ_REQUEST_LEAF(QvexInputTransferStockPositionField),
    JQ_REQUEST_LEAF(QvexReqInquiryJZFundField),
    JQ_REQUEST_LEAF(QvexReqInquiryBankAccountFundField),
    JQ_REQUEST_LEAF(QvexReqInquiryStockPositionField),
};
#undef JQ_REQUEST_LEAF

}  // namespace

// Looks at the first leaf alone, which is enough for packages from write_request, since that adds
// a single leaf. On false, for an empty package, an unknown TID or a short leaf, request_id keeps
// the value the caller gave it.
bool UserApiSession::request_id_of(KirvBase::QvexNode* root, int& request_id) {
  KirvBase::QvexNode::Iterator children(root);
  const KirvBase::QvexNode* leaf = children.next();
  if (leaf == nullptr) return false;
  for (const RequestLeaf& known : kRequestLeaves) {
    if (known.tid != leaf->tid) continue;
    // This has to come before the read: the offset lies inside the record only if the whole record
    // is there.
    if (leaf->mem_length < known.size) return false;
    // A byte copy, because the payload may not be aligned for an int.
    std::memcpy(&request_id, leaf->payload() + known.request_id_offset, sizeof request_id);
    return true;
  }
  return false;
}

// The common path of the requests here. The record is built before the lock; the gate, `fill` and
// the write then share one hold of m_mutex. Refusals come in a fixed order: null record, gate,
// then `fill`. Each of them returns before begin_package, so a refused request leaves no
// half-written package behind.
template <class Wire, class Public, class Fill>
int UserApiSession::write_request(std::uint16_t package_tid, Gate gate, const Public* f, int request_id,
                                  Fill&& fill) {
  // Zeroed first, so members that no later step sets go out as zero.
  Wire w{};
  // With Public as void there is no record to check or copy; the branch must be discarded at
  // compile time because a void pointer cannot be dereferenced.
  if constexpr (!std::is_same_v<Public, void>) {
    if (f == nullptr) return kRequestBadArgument;
    copy_to_wire(*f, w);
    fill_business_unit(w, *f);
  }
  // Set after the copy, so the id passed as an argument wins over one copied from the public
  // record.
  w.RequestID = request_id;
  KirvBase::MutexGuard guard(&m_mutex);
  // The login gate needs a standing login; the connection gate uses can_send_locked instead.
  // Callers may have checked the login earlier without this mutex, so the state can have changed
  // since, and this check decides.
  if (gate == Gate::kLogin ? !logged_in_locked() : !can_send_locked()) return kRequestNotReady;
  // Runs only once the gate has passed, so a request refused as not ready never reaches the rate
  // check or login_written. It runs with m_mutex held.
  if (!fill(w)) return kRequestRateLimited;
  // No return lies between here and end_package, so a package that is begun is also ended.
  KirvBase::QvexNodeWriter* root = m_request_writer.begin_package(package_tid);
  char* leaf = root->add_node(Wire::kTid, sizeof(Wire));
  // Packages sit at any byte offset in the flow: the record is built aside
  // and copied in.
  std::memcpy(leaf, &w, sizeof w);
  m_request_writer.end_package();
  return kRequestAccepted;
}

// For requests that need a login and nothing beyond the copied record. Its `fill` always agrees,
// so kRequestRateLimited cannot come from here.
template <class Wire, class Public>
int UserApiSession::write_plain(std::uint16_t package_tid, const Public* f, int request_id) {
  return write_request<Wire>(package_tid, Gate::kLogin, f, request_id, [](Wire&) { return true; });
}

int UserApiSession::ReqConnectionInfo(int request_id) {
  char mac[64] = {};
  char ip[64] = {};
  int port = 0;
  // Called before write_request, so the address lookup does not run under m_mutex.
  GetLocalAddress(mac, ip, &port);
  // Public is named as void because it cannot be deduced from a nullptr argument. The connection
  // gate lets this go out before any login.
  return write_request<QvexConnectionInfoField, void>(
      pkg::kReqConnectionInfo, Gate::kConnection, nullptr, request_id, [&](QvexConnectionInfoField& w) {
        jq_copy_text(w.InnerIPAddress, sizeof w.InnerIPAddress, ip, sizeof ip);
        w.InnerPort = port;
        jq_copy_text(w.MacAddress, sizeof w.MacAddress, mac, sizeof mac);
        return true;
      });
}

int UserApiSession::ReqUserLogin(const CKIRVQvexJQReqUserLoginField* f, int request_id) {
  char mac[64] = {};
  char ip[64] = {};
  int port = 0;
  // With a null record the lookup is skipped; write_request then returns kRequestBadArgument
  // before the lambda could dereference f.
  if (f != nullptr) GetLocalAddress(mac, ip, &port);
  return write_request<QvexReqUserLoginField>(
      pkg::kReqUserLogin, Gate::kConnection, f, request_id, [&](QvexReqUserLoginField& w) {
        fill_login_record(*f, request_id, CKIRVQvexJQTraderApi::GetApiVersion(), mac, ip, w);
        // Noted under the same lock that covers the write, and before the package is begun, so no
        // other holder of m_mutex sees the login written but not noted.
        login_written();
        return true;
      });
}

// Sending the logout does not itself clear the login here; on_logout in the API object does that
// through clear_login.
int UserApiSession::ReqUserLogout(const CKIRVQvexJQUserLogoutField* f, int request_id) {
  return write_plain<QvexUserLogoutField>(pkg::kReqUserLogout, f, request_id);
}
int UserApiSession::ReqUserPasswordUpdate(const CKIRVQvexJQUserPasswordUpdateField* f, int request_id) {
  return write_plain<QvexUserPasswordUpdateField>(pkg::kReqUserPasswordUpdate, f, request_id);
}
int UserApiSession::ReqInputDeviceSerial(const CKIRVQvexJQReqInputDeviceSerialField* f, int request_id) {
  return write_plain<QvexReqInputDeviceSerialField>(pkg::kReqInputDeviceSerial, f, request_id);
}

int UserApiSession::ReqInputOrder(const CKIRVQvexJQInputOrderField* f, int request_id) {
  return write_request<QvexInputOrderField>(pkg::kReqInputOrder, Gate::kLogin, f, request_id,
                                            [&](QvexInputOrderField& w) {
                                              // Reads ExchangeID from the wire record, which the
                                              // copy has already filled. A refusal returns
                                              // kRequestRateLimited and the order is not kept for
                                              // a later try.
                                              return allow(kInsertAll, kInsertSse, kInsertSzse, w.ExchangeID);
                                            });
}
int UserApiSession::ReqInputOrderAction(const CKIRVQvexJQInputOrderActionField* f, int request_id) {
  return write_request<QvexInputOrderActionField>(pkg::kReqInputOrderAction, Gate::kLogin, f, request_id,
                                                  [&](QvexInputOrderActionField& w) {
                                                    // Order actions are checked against their own set of
                                                    // limits, apart from those for insertions.
                                                    return allow(kActionAll, kActionSse, kActionSzse, w.ExchangeID);
                                                  });
}

// This and the requests below go through write_plain, so no rate check applies to them, the
// combination and conditional orders included.
int UserApiSession::ReqInputExercise(const CKIRVQvexJQInputExerciseField* f, int request_id) {
  return write_plain<QvexInputExerciseField>(pkg::kReqInputExercise, f, request_id);
}
int UserApiSession::ReqInputExerciseAction(const CKIRVQvexJQInputExerciseActionField* f, int request_id) {
  return write_plain<QvexInputExerciseActionField>(pkg::kReqInputExerciseAction, f, request_id);
}
int UserApiSession::ReqInputLock(const CKIRVQvexJQInputLockField* f, int request_id) {
  return write_plain<QvexInputLockField>(pkg::kReqInputLock, f, request_id);
}
int UserApiSession::ReqInputLockAction(const CKIRVQvexJQInputLockActionField* f, int request_id) {
  return write_plain<QvexInputLockActionField>(pkg::kReqInputLockAction, f, request_id);
}
int UserApiSession::ReqInputCombOrder(const CKIRVQvexJQInputCombOrderField* f, int request_id) {
  return write_plain<QvexInputCombOrderField>(pkg::kReqInputCombOrder, f, request_id);
}
int UserApiSession::ReqInputCombOrderAction(const CKIRVQvexJQInputCombOrderActionField* f, int request_id) {
  return write_plain<QvexInputCombOrderActionField>(pkg::kReqInputCombOrderAction, f, request_id);
}
int UserApiSession::ReqInputCondOrder(const CKIRVQvexJQInputCondOrderField* f, int request_id) {
  return write_plain<QvexInputCondOrderField>(pkg::kReqInputCondOrder, f, request_id);
}
int UserApiSession::ReqInputCondOrderAction(const CKIRVQvexJQInputCondOrderActionField* f, int request_id) {
  return write_plain<QvexInputCondOrderActionField>(pkg::kReqInputCondOrderAction, f, request_id);
}
int UserApiSession::ReqInputCombExercise(const CKIRVQvexJQInputCombExerciseField* f, int request_id) {
  return write_plain<QvexInputCombExerciseField>(pkg::kReqInputCombExercise, f, request_id);
}
int UserApiSession::ReqInputCombExerciseAction(const CKIRVQvexJQInputCombExerciseActionField* f, int request_id) {
  return write_plain<QvexInputCombExerciseActionField>(pkg::kReqInputCombExerciseAction, f, request_id);
}
// Unlike the ReqQry calls, which go to the query session, the inquiries are written to this user
// session's request flow.
int UserApiSession::ReqInquiryMaxLockVolume(const CKIRVQvexJQReqInquiryMaxLockVolumeField* f, int request_id) {
  return write_plain<QvexReqInquiryMaxLockVolumeField>(pkg::kReqInquiryMaxLockVolume, f, request_id);
}
int UserApiSession::ReqInquiryMaxCoverVolume(const CKIRVQvexJQReqInquiryMaxCoverVolumeField* f, int request_id) {
  return write_plain<QvexReqInquiryMaxCoverVolumeField>(pkg::kReqInquiryMaxCoverVolume, f, request_id);
}
int UserApiSession::ReqInquirySplitCombMarginDifference(
    const CKIRVQvexJQReqInquirySplitCombMarginDifferenceField* f, int request_id) {
  return write_plain<QvexReqInquirySplitCombMarginDifferenceField>(pkg::kReqInquirySplitCombMarginDifference, f,
                                                                   request_id);
}
int UserApiSession::ReqInputTransferFund(const CKIRVQvexJQInputTransferFundField* f, int request_id) {
  return write_plain<QvexInputTransferFundField>(pkg::kReqInputTransferFund, f, request_id);
}
int UserApiSession::ReqInputTransferStockPosition(const CKIRVQvexJQInputTransferStockPositionField* f,
                                                  int request_id) {
  return write_plain<QvexInputTransferStockPositionField>(pkg::kReqInputTransferStockPosition, f, request_id);
}
int UserApiSession::ReqInquiryJZFund(const CKIRVQvexJQReqInquiryJZFundField* f, int request_id) {
  return write_plain<QvexReqInquiryJZFundField>(pkg::kReqInquiryJZFund, f, request_id);
}
int UserApiSession::ReqInquiryBankAccountFund(const CKIRVQvexJQReqInquiryBankAccountFundField* f, int request_id) {
  return write_plain<QvexReqInquiryBankAccountFundField>(pkg::kReqInquiryBankAccountFund, f, request_id);
}
int UserApiSession::ReqInquiryStockPosition(const CKIRVQvexJQReqInquiryStockPositionField* f, int request_id) {
  return write_plain<QvexReqInquiryStockPositionField>(pkg::kReqInquiryStockPosition, f, request_id);
}

}  // namespace KIRVJQAPI
