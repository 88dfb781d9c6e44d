// The packers of the user session: one package per request, the public
// record copied member by member into its wire record.
#include <cstddef>
#include <cstring>

#include "api_common.h"
#include "qvex_records.h"
#include "user_api_session.h"

namespace KIRVJQAPI {

#include "jq_api_copy.inc"

namespace {

constexpr std::size_t kBusinessUnitFromInvestor = 12;

template <class Wire, class Public>
void fill_business_unit(Wire& w, const Public& f) {
  if constexpr (requires { w.BusinessUnitID; f.InvestorID; }) {
    jq_copy_text(w.BusinessUnitID, sizeof w.BusinessUnitID, f.InvestorID,
                 std::min(sizeof f.InvestorID, kBusinessUnitFromInvestor));
  }
}

// Where each request's wire record keeps its RequestID, by leaf TID.
struct RequestLeaf {
  std::uint16_t tid;
  std::uint16_t size;
  std::uint16_t request_id_offset;
};

#define JQ_REQUEST_LEAF(Wire, tid) {tid, sizeof(Wire), offsetof(Wire, RequestID)}
constexpr RequestLeaf kRequestLeaves[] = {
    JQ_REQUEST_LEAF(QvexConnectionInfoField, 0x052e),
    JQ_REQUEST_LEAF(QvexReqUserLoginField, 0x0107),
    JQ_REQUEST_LEAF(QvexUserLogoutField, 0x0109),
    JQ_REQUEST_LEAF(QvexUserPasswordUpdateField, 0x010c),
    JQ_REQUEST_LEAF(QvexReqInputDeviceSerialField, 0x0235),
    JQ_REQUEST_LEAF(QvexInputOrderField, 0x0148),
    JQ_REQUEST_LEAF(QvexInputOrderActionField, 0x014c),
    JQ_REQUEST_LEAF(QvexInputExerciseField, 0x01d5),
    JQ_REQUEST_LEAF(QvexInputExerciseActionField, 0x01d9),
    JQ_REQUEST_LEAF(QvexInputLockField, 0x01ca),
    JQ_REQUEST_LEAF(QvexInputLockActionField, 0x01d0),
    JQ_REQUEST_LEAF(QvexInputCombOrderField, 0x01f9),
    JQ_REQUEST_LEAF(QvexInputCombOrderActionField, 0x01fa),
    JQ_REQUEST_LEAF(QvexInputCondOrderField, 0x021a),
    JQ_REQUEST_LEAF(QvexInputCondOrderActionField, 0x021c),
    JQ_REQUEST_LEAF(QvexInputCombExerciseField, 0x025d),
    JQ_REQUEST_LEAF(QvexInputCombExerciseActionField, 0x0261),
    JQ_REQUEST_LEAF(QvexReqInquiryMaxLockVolumeField, 0x02ab),
    JQ_REQUEST_LEAF(QvexReqInquiryMaxCoverVolumeField, 0x02ad),
    JQ_REQUEST_LEAF(QvexReqInquirySplitCombMarginDifferenceField, 0x025b),
    JQ_REQUEST_LEAF(QvexInputTransferFundField, 0x0153),
    JQ_REQUEST_LEAF(QvexInputTransferStockPositionField, 0x01c8),
    JQ_REQUEST_LEAF(QvexReqInquiryJZFundField, 0x020b),
    JQ_REQUEST_LEAF(QvexReqInquiryBankAccountFundField, 0x0214),
    JQ_REQUEST_LEAF(QvexReqInquiryStockPositionField, 0x0225),
};
#undef JQ_REQUEST_LEAF

}  // namespace

bool UserApiSession::request_id_of(KirvBase::QvexNode* root, int& request_id) {
  KirvBase::QvexNode::Iterator children(root);
  const KirvBase::QvexNode* leaf = children.next();
  if (leaf == nullptr) return false;
  for (const RequestLeaf& known : kRequestLeaves) {
    if (known.tid != leaf->tid) continue;
    if (leaf->mem_length < known.size) return false;
    std::memcpy(&request_id, leaf->payload() + known.request_id_offset, sizeof request_id);
    return true;
  }
  return false;
}

template <class Wire, class Public, class Fill>
int UserApiSession::write_request(std::uint16_t package_tid, std::uint16_t leaf_tid, Gate gate, const Public* f,
                                  int request_id, Fill&& fill) {
  Wire w{};
  if constexpr (!std::is_same_v<Public, void>) {
    if (f == nullptr) return -1;
    copy_to_wire(*f, w);
    fill_business_unit(w, *f);
  }
  w.RequestID = request_id;
  KirvBase::MutexGuard guard(&m_mutex);
  if (!m_connected || (gate == Gate::kLogin && !m_logged_in)) return -1;
  if (!fill(w)) return -2;
  KirvBase::QvexNodeWriter* root = m_request_writer->begin_package(package_tid);
  char* leaf = root->add_node(leaf_tid, sizeof(Wire));
  // Packages sit at any byte offset in the flow: the record is built aside
  // and copied in.
  std::memcpy(leaf, &w, sizeof w);
  m_request_writer->end_package();
  return 0;
}

template <class Wire, class Public>
int UserApiSession::write_plain(std::uint16_t package_tid, std::uint16_t leaf_tid, const Public* f,
                                int request_id) {
  return write_request<Wire>(package_tid, leaf_tid, Gate::kLogin, f, request_id, [](Wire&) { return true; });
}

int UserApiSession::ReqConnectionInfo(int request_id) {
  char mac[64] = {};
  char ip[64] = {};
  int port = 0;
  GetLocalAddress(mac, ip, &port);
  return write_request<QvexConnectionInfoField, void>(
      0x0112, 0x052e, Gate::kConnection, nullptr, request_id, [&](QvexConnectionInfoField& w) {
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
  if (f != nullptr) GetLocalAddress(mac, ip, &port);
  return write_request<QvexReqUserLoginField>(
      0x3100, 0x0107, Gate::kConnection, f, request_id, [&](QvexReqUserLoginField& w) {
        // "zv" and the version up to its first '_', at most 8 characters.
        const char* version = CKIRVQvexJQTraderApi::GetApiVersion();
        std::size_t n = 0;
        while (n < 8 && version[n] != '\0' && version[n] != '_') ++n;
        std::memset(w.ProtocolInfo, 0, sizeof w.ProtocolInfo);
        std::memcpy(w.ProtocolInfo, "zv", 2);
        std::memcpy(w.ProtocolInfo + 2, version, n);
        jq_copy_text(w.GWMacAddress, sizeof w.GWMacAddress, mac, sizeof mac);
        jq_copy_text(w.GWInnerIPAddress, sizeof w.GWInnerIPAddress, ip, sizeof ip);
        if (w.InnerIPAddress[0] == '\0') {
          jq_copy_text(w.InnerIPAddress, sizeof w.InnerIPAddress, w.GWInnerIPAddress, sizeof w.GWInnerIPAddress);
        }
        if (w.MacAddress[0] == '\0') {
          jq_copy_text(w.MacAddress, sizeof w.MacAddress, w.GWMacAddress, sizeof w.GWMacAddress);
        }
        if (w.Lang == 0) w.Lang = '0';
        if (w.AuthMode == 0) w.AuthMode = '0';
        return true;
      });
}

int UserApiSession::ReqUserLogout(const CKIRVQvexJQUserLogoutField* f, int request_id) {
  return write_plain<QvexUserLogoutField>(0x3102, 0x0109, f, request_id);
}
int UserApiSession::ReqUserPasswordUpdate(const CKIRVQvexJQUserPasswordUpdateField* f, int request_id) {
  return write_plain<QvexUserPasswordUpdateField>(0x310a, 0x010c, f, request_id);
}
int UserApiSession::ReqInputDeviceSerial(const CKIRVQvexJQReqInputDeviceSerialField* f, int request_id) {
  return write_plain<QvexReqInputDeviceSerialField>(0x3112, 0x0235, f, request_id);
}

int UserApiSession::ReqInputOrder(const CKIRVQvexJQInputOrderField* f, int request_id) {
  return write_request<QvexInputOrderField>(0x4000, 0x0148, Gate::kLogin, f, request_id,
                                            [&](QvexInputOrderField& w) {
                                              return allow(kInsertAll, kInsertSse, kInsertSzse, w.ExchangeID);
                                            });
}
int UserApiSession::ReqInputOrderAction(const CKIRVQvexJQInputOrderActionField* f, int request_id) {
  return write_request<QvexInputOrderActionField>(0x4004, 0x014c, Gate::kLogin, f, request_id,
                                                  [&](QvexInputOrderActionField& w) {
                                                    return allow(kActionAll, kActionSse, kActionSzse, w.ExchangeID);
                                                  });
}

int UserApiSession::ReqInputExercise(const CKIRVQvexJQInputExerciseField* f, int request_id) {
  return write_plain<QvexInputExerciseField>(0x4008, 0x01d5, f, request_id);
}
int UserApiSession::ReqInputExerciseAction(const CKIRVQvexJQInputExerciseActionField* f, int request_id) {
  return write_plain<QvexInputExerciseActionField>(0x400c, 0x01d9, f, request_id);
}
int UserApiSession::ReqInputLock(const CKIRVQvexJQInputLockField* f, int request_id) {
  return write_plain<QvexInputLockField>(0x400f, 0x01ca, f, request_id);
}
int UserApiSession::ReqInputLockAction(const CKIRVQvexJQInputLockActionField* f, int request_id) {
  return write_plain<QvexInputLockActionField>(0x4013, 0x01d0, f, request_id);
}
int UserApiSession::ReqInputCombOrder(const CKIRVQvexJQInputCombOrderField* f, int request_id) {
  return write_plain<QvexInputCombOrderField>(0x401e, 0x01f9, f, request_id);
}
int UserApiSession::ReqInputCombOrderAction(const CKIRVQvexJQInputCombOrderActionField* f, int request_id) {
  return write_plain<QvexInputCombOrderActionField>(0x4022, 0x01fa, f, request_id);
}
int UserApiSession::ReqInputCondOrder(const CKIRVQvexJQInputCondOrderField* f, int request_id) {
  return write_plain<QvexInputCondOrderField>(0x4025, 0x021a, f, request_id);
}
int UserApiSession::ReqInputCondOrderAction(const CKIRVQvexJQInputCondOrderActionField* f, int request_id) {
  return write_plain<QvexInputCondOrderActionField>(0x4029, 0x021c, f, request_id);
}
int UserApiSession::ReqInputCombExercise(const CKIRVQvexJQInputCombExerciseField* f, int request_id) {
  return write_plain<QvexInputCombExerciseField>(0x402c, 0x025d, f, request_id);
}
int UserApiSession::ReqInputCombExerciseAction(const CKIRVQvexJQInputCombExerciseActionField* f, int request_id) {
  return write_plain<QvexInputCombExerciseActionField>(0x4030, 0x0261, f, request_id);
}
int UserApiSession::ReqInquiryMaxLockVolume(const CKIRVQvexJQReqInquiryMaxLockVolumeField* f, int request_id) {
  return write_plain<QvexReqInquiryMaxLockVolumeField>(0x405d, 0x02ab, f, request_id);
}
int UserApiSession::ReqInquiryMaxCoverVolume(const CKIRVQvexJQReqInquiryMaxCoverVolumeField* f, int request_id) {
  return write_plain<QvexReqInquiryMaxCoverVolumeField>(0x405f, 0x02ad, f, request_id);
}
int UserApiSession::ReqInquirySplitCombMarginDifference(
    const CKIRVQvexJQReqInquirySplitCombMarginDifferenceField* f, int request_id) {
  return write_plain<QvexReqInquirySplitCombMarginDifferenceField>(0x4100, 0x025b, f, request_id);
}
int UserApiSession::ReqInputTransferFund(const CKIRVQvexJQInputTransferFundField* f, int request_id) {
  return write_plain<QvexInputTransferFundField>(0x6000, 0x0153, f, request_id);
}
int UserApiSession::ReqInputTransferStockPosition(const CKIRVQvexJQInputTransferStockPositionField* f,
                                                  int request_id) {
  return write_plain<QvexInputTransferStockPositionField>(0x6200, 0x01c8, f, request_id);
}
int UserApiSession::ReqInquiryJZFund(const CKIRVQvexJQReqInquiryJZFundField* f, int request_id) {
  return write_plain<QvexReqInquiryJZFundField>(0x6802, 0x020b, f, request_id);
}
int UserApiSession::ReqInquiryBankAccountFund(const CKIRVQvexJQReqInquiryBankAccountFundField* f, int request_id) {
  return write_plain<QvexReqInquiryBankAccountFundField>(0x680c, 0x0214, f, request_id);
}
int UserApiSession::ReqInquiryStockPosition(const CKIRVQvexJQReqInquiryStockPositionField* f, int request_id) {
  return write_plain<QvexReqInquiryStockPositionField>(0x6a00, 0x0225, f, request_id);
}

}  // namespace KIRVJQAPI
