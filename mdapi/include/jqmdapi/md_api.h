// Public. The market-data API: the API object a client creates through the
// factory, and the callback interface it derives its callback object from.
//
// Two modes, chosen at creation: TCP ('1' or any value but '2'), with a
// session to a market-data front; multicast ('2'), in which whole records
// arrive as UDP datagrams of one group.
//
// In multicast mode there is no front: the login, logout and subscription
// answers are made inside the library. OnRspUserLogin with ErrorID 0
// authenticates nothing there (the account and password are not checked and
// the password is discarded), and anyone on the network segment can send
// datagrams to the group. Treat the data as unauthenticated.
//
// Thread contract:
// - The factory, the Register operations, Init, the request operations,
//   Join and Release run on the caller's threads. Request operations may be
//   called from several threads, and from inside a callback.
// - The registrations may come before or after Init. RegisterMulticast
//   after Init counts from the next join, RegisterDovrUserInfo from the next
//   name-server login; addresses registered after Init join the rotation of
//   fronts (after an Init whose every address was refused, the first usable
//   front starts the session).
// - Every callback runs on the API object's one callback thread. Records a
//   callback receives belong to the library and are valid only during the
//   call: copy what you need and hand it off; never block in a callback.
// - Release ends the object, once. Called on a thread of its own it returns
//   once the object has ended, every thread of it too (a callback under way
//   may still call the object: Release waits for it), and so does a Join
//   waiting meanwhile. Called from a callback it returns at once, no other
//   callback follows, and the object ends once that callback has returned.
//   Either way the object is freed then: a second Release, like any other
//   call after the first, is a use after free. Release must not run at the
//   same time as another operation of the object but a Join and the calls
//   of a callback under way.
//
// Request operations return 0 (accepted), -1 (not now: no session of the
// mode yet, no datagram of the group yet, or not logged in) or -3 (a null
// record, or a null list of codes with a count, whatever the state). A text
// longer than its member is cut to the member's size less its NUL.
#ifndef KIRV_JQ_MD_API_H
#define KIRV_JQ_MD_API_H

#include "jq_common_records.h"
#include "jq_md_records.h"

#if defined(_WIN32)
#define JQMDAPI_EXPORT __declspec(dllexport)
#else
#define JQMDAPI_EXPORT __attribute__((visibility("default")))
#endif

namespace KIRVJQAPI {

// Every callback has an empty body; override those you need.
class CKIRVQvexJQMdSpi {
 public:
  // TCP: the session connected. Multicast: the first datagram after a join.
  virtual void OnFrontConnected() {}
  // TCP: the connection was lost (the library reconnects by itself).
  // Multicast: -1, the group fell silent (the library rejoins by itself).
  virtual void OnFrontDisconnected(int /*nReason*/) {}
  // A failure the library cannot answer otherwise: no front to connect to
  // (no usable address, the name server gave none, or no name server could
  // be reached), or a multicast group that cannot be heard (not a group, the
  // interface not this machine's, the join refused, nothing arrived on the
  // interface joined). ErrorID is -1; each kind comes once.
  virtual void OnRspError(CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspUserLogin(CKIRVQvexJQRspUserLoginField* /*pRspUserLogin*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/,
                              int /*nRequestID*/) {}
  virtual void OnRspUserLogout(CKIRVQvexJQUserLogoutField* /*pUserLogout*/, CKIRVQvexJQRspInfoField* /*pRspInfo*/,
                               int /*nRequestID*/) {}
  // One call per answer package; nRequestID 0, bIsLast true.
  virtual void OnRspSubMarketData(CKIRVQvexJQSpecificSecurityField* /*pSpecificSecurity*/,
                                  CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  virtual void OnRspUnSubMarketData(CKIRVQvexJQSpecificSecurityField* /*pSpecificSecurity*/,
                                    CKIRVQvexJQRspInfoField* /*pRspInfo*/, int /*nRequestID*/, bool /*bIsLast*/) {}
  // A whole record, merged from what the front or the group sent.
  virtual void OnRtnMarketData(CKIRVQvexJQMarketDataField* /*pMarketData*/) {}

 protected:
  ~CKIRVQvexJQMdSpi() = default;
};

class JQMDAPI_EXPORT CKIRVQvexJQMdApi {
 public:
  // '2' makes a multicast-mode object, any other value a TCP-mode one. Null
  // when memory is short.
  static CKIRVQvexJQMdApi* CreateQvexJQMdApi(const char& mode);
  // "1.3.3_20220908.17:00:00", static text.
  static const char* GetApiVersion();

  // Defined in the library, which exports them with the class's virtual
  // table: a class derived from this one links the library.
  CKIRVQvexJQMdApi();
  CKIRVQvexJQMdApi(const CKIRVQvexJQMdApi&);
  // Copies nothing.
  CKIRVQvexJQMdApi& operator=(const CKIRVQvexJQMdApi&);

  // Ends the object, once and never again (see the thread contract above):
  // no callback comes after it returns. The callback object is the
  // caller's to free afterwards.
  virtual void Release() = 0;
  // Starts the mode's threads and sessions; does nothing without an
  // address (the log says so; Init may come again once one is registered),
  // and a second time (the log says so). When every address given was
  // refused, OnRspError (-1) says so and a front registered later starts
  // the session.
  virtual void Init() = 0;
  // Waits until a Release has ended the object, then 0; 0 at once before
  // Init or when Init started nothing; -1 at once from a callback, where it
  // would wait for ever. It must be waiting before the object is gone: one
  // called after Release is a use after free.
  virtual int Join() = 0;
  // Addresses "tcp://A.B.C.D:port" (dotted IPv4: names are not looked up),
  // several separated by ','; at most 1023 characters are read. An unusable
  // address is refused with a log line; an empty text registers nothing.
  virtual void RegisterFront(const char* pszFrontAddress) = 0;
  virtual void RegisterNameServer(const char* pszNsAddress) = 0;
  virtual void RegisterSpi(CKIRVQvexJQMdSpi* pSpi) = 0;
  // -1 unless logged in (subscribe from OnRspUserLogin or later), -3 for a
  // negative nCount, a null list with nCount above 0 or (TCP) a null entry
  // (nothing goes out), else 0. Codes are cut to 30 characters.
  // Multicast: exchange '0' or NUL means every security of '1' and '2'; an
  // empty or null id every security of the exchange.
  virtual int SubscribeMarketData(char* ppSecurityID[], int nCount, char ExchangeID) = 0;
  virtual int UnSubscribeMarketData(char* ppSecurityID[], int nCount, char ExchangeID) = 0;
  // -1 without a session for the mode (multicast: until the group delivers
  // data), -3 for a null record, else 0.
  virtual int ReqUserLogin(CKIRVQvexJQReqUserLoginField* pReqUserLogin, int nRequestID) = 0;
  virtual int ReqUserLogout(CKIRVQvexJQUserLogoutField* pUserLogout, int nRequestID) = 0;
  // Multicast mode only (after Init: from the next join): the group
  // "udp://group:port" (an IPv4 multicast address), the IPv4 address of the
  // local interface the group's datagrams arrive on (it is joined there
  // alone; null, empty or no local interface: the Ethernet adapters in
  // turn), and the only sender's IPv4
  // address to accept (any port of it; null or empty: any sender). A null
  // argument keeps the earlier value. Each join is logged with its interface.
  virtual void RegisterMulticast(const char* pszGroupAddress, const char* pszInterfaceIP,
                                 const char* pszSourceIP) = 0;

 protected:
  ~CKIRVQvexJQMdApi();
};

// Sets the account that the name-server lookup logs in with (logInAccount:
// at most 20 characters; without it the lookup sends an empty account).
// Any time: the next name-server login carries it. Returns 0, or -3 when api
// is null or was not made by CreateQvexJQMdApi.
JQMDAPI_EXPORT int RegisterDovrUserInfo(CKIRVQvexJQMdApi* api, const char* logInAccount, char logInAccountType);

}  // namespace KIRVJQAPI

#endif  // KIRV_JQ_MD_API_H
