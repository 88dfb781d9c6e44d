// The registered dictionary against its data table, the compiler's layout and
// the natural-alignment rule, record by record; the two TID tables; the
// relations between records; and the layouts that are easy to get wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qvex_descriptor_table.h"
#include "qvex_records.h"

namespace {

using KirvBase::QvexFieldDescriptor;

// What the tables expect of one member. The data table's offset and the compiler's are kept apart,
// so that the registered offset is checked against each.
struct ExpectedMember {
  const char* name;
  const char* type_name;
  int kind;
  int size;
  int offset;
  int packed_offset;
  int key;
  std::size_t compiler_offset;
};

// What the tables expect of one record, with a pointer to the descriptor that was really
// registered. Its members are the member_count rows of kExpectedMembers that start at
// first_member.
struct ExpectedRecord {
  const char* name;
  unsigned tid;
  int size;
  int packed_length;
  const char* catalogue;  // "qvex" or "query"
  const char* family;
  std::size_t compiler_size;
  const QvexFieldDescriptor* descriptor;
  int first_member;
  int member_count;
};

// States that one record's members follow another's in the way that the relation names. The list
// of relations ends with a row whose relation is null.
struct ExpectedRelation {
  const char* relation;
  const QvexFieldDescriptor* record;
  const QvexFieldDescriptor* like;
};

#include "dictionary_expected.inc"

// Scans the table for an exact name and returns null when there is none; descriptor_of() turns
// that null into an exception.
const ExpectedRecord* expected(std::string_view name) {
  for (const ExpectedRecord& r : kExpectedRecords) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

// Throws on an unknown name, so a misspelt record in a case table fails its test with that name in
// the message instead of dereferencing null.
const QvexFieldDescriptor& descriptor_of(std::string_view name) {
  const ExpectedRecord* r = expected(name);
  if (r == nullptr) throw std::runtime_error("no record " + std::string(name));
  return *r->descriptor;
}

const QvexFieldDescriptor::Member* member_of(const QvexFieldDescriptor& d,
                                              std::string_view name) {
  // Only registered entries are searched, and the caller must expect null for a name that is not
  // among them.
  for (int i = 0; i < d.m_member_count; ++i) {
    if (name == d.m_members[i].field_name) return &d.m_members[i];
  }
  return nullptr;
}

// The alignment that the natural layout rule gives a kind. For numbers and single characters it
// equals the size, which the layout test checks too; a string is an array of characters and can
// start at any offset.
int alignment_of(int kind) {
  switch (kind) {
    case KirvBase::DT_UINT16:
    case KirvBase::DT_INT16:
      return 2;
    case KirvBase::DT_INT32:
      return 4;
    case KirvBase::DT_INT64:
    case KirvBase::DT_DOUBLE:
      return 8;
    case KirvBase::DT_CHAR:
    case KirvBase::DT_STRING:
      return 1;
  }
  return 0;  // no record may use any other kind
}

bool is_zero(const QvexFieldDescriptor::Member& m) {
  static const QvexFieldDescriptor::Member zero{};
  // Comparing the raw bytes covers the whole name arrays, so text left behind after a NUL would be
  // noticed as well.
  return std::memcmp(&m, &zero, sizeof m) == 0;
}

// Recomputes each record's layout from the kinds and sizes of its members and holds the descriptor
// against that, the data table and the compiler at once. An error in one source therefore shows up
// as a disagreement with the others.
TEST(Dictionary, EveryRecordAgreesWithTableCompilerAndLayoutRule) {
  for (const ExpectedRecord& r : kExpectedRecords) {
    SCOPED_TRACE(r.name);
    const QvexFieldDescriptor& d = *r.descriptor;
    EXPECT_STREQ(d.m_name, r.name);
    EXPECT_EQ(d.m_tid, r.tid);
    EXPECT_EQ(d.m_size, r.size);
    EXPECT_EQ(static_cast<std::size_t>(d.m_size), r.compiler_size);
    // The loop below indexes the descriptor by the expected count, so a different count must end
    // the test here.
    ASSERT_EQ(d.m_member_count, r.member_count);
    EXPECT_EQ(d.m_packed_length, r.packed_length);

    // Three running values: the next free offset under the alignment rule, the widest alignment
    // met so far, and the sum of the sizes without padding.
    int rule_offset = 0;
    int widest = 1;
    int packed = 0;
    for (int i = 0; i < r.member_count; ++i) {
      const ExpectedMember& e = kExpectedMembers[r.first_member + i];
      const QvexFieldDescriptor::Member& m = d.m_members[i];
      SCOPED_TRACE(e.name);
      EXPECT_STREQ(m.field_name, e.name);
      EXPECT_STREQ(m.type_name, e.type_name);
      EXPECT_EQ(m.type, e.kind);
      EXPECT_EQ(m.size, e.size);
      EXPECT_EQ(m.element_size, m.size);
      // A string counts as one element of its full length, so no record holds a repeated member.
      EXPECT_EQ(m.element_count, 1);
      EXPECT_EQ(m.key, e.key);
      EXPECT_EQ(m.offset, e.offset);
      EXPECT_EQ(static_cast<std::size_t>(m.offset), e.compiler_offset);
      EXPECT_EQ(m.packed_offset, packed);

      const int align = alignment_of(m.type);
      // Stops on an unknown kind before the rounding below divides by its alignment.
      ASSERT_NE(align, 0) << "kind " << m.type;
      if (m.type != KirvBase::DT_STRING) {
        EXPECT_EQ(m.size, align);
      }
      widest = std::max(widest, align);
      // Rounds up to the next multiple of the alignment. After a single character the free offset
      // is 1, and an 8-byte member moves to (1 + 7) / 8 * 8 = 8.
      rule_offset = (rule_offset + align - 1) / align * align;
      EXPECT_EQ(m.offset, rule_offset);
      rule_offset += m.size;
      packed += m.size;
    }
    EXPECT_EQ(d.m_packed_length, packed);
    // The end is padded to the widest member's alignment, so that records can stand in an array.
    // QryRspInfoField has its last byte at 12 and a widest alignment of 4, so 13 becomes 16.
    EXPECT_EQ(d.m_size, (rule_offset + widest - 1) / widest * widest);
    // A record that uses every entry has no spare one to look at.
    if (r.member_count < QvexFieldDescriptor::MAX_MEMBERS) {
      EXPECT_TRUE(is_zero(d.m_members[r.member_count]));
    }
  }
}

// One member type name means one kind and one size everywhere.
TEST(Dictionary, EachTypeNameHasOneKindAndSize) {
  std::map<std::string, std::pair<int, int>> seen;
  for (const ExpectedRecord& r : kExpectedRecords) {
    for (int i = 0; i < r.descriptor->m_member_count; ++i) {
      const QvexFieldDescriptor::Member& m = r.descriptor->m_members[i];
      // The first sight of a type name stores its kind and size, and the comparison then holds by
      // itself. Each later sight leaves the stored pair alone and is compared with it.
      const auto [it, fresh] = seen.try_emplace(m.type_name, m.type, m.size);
      EXPECT_EQ(it->second, std::make_pair(m.type, m.size)) << r.name << "." << m.field_name;
    }
  }
}

// Checks one TID table in two passes. The first walks to the end marker and counts entries and
// distinct TIDs; the second matches the entries, in order, with the expected records of the same
// catalogue.
void expect_table_in_registration_order(const KirvBase::QvexDescriptorEntry* table,
                                        std::int32_t count, std::string_view catalogue,
                                        std::size_t distinct_tids) {
  SCOPED_TRACE(std::string(catalogue));
  std::size_t walked = 0;
  std::set<std::uintptr_t> tids;
  // The end is marked by a null descriptor and not by TID 0, because the first entry of the qvex
  // table has TID 0 itself.
  for (const KirvBase::QvexDescriptorEntry* e = table; e->descriptor != nullptr; ++e) {
    ++walked;
    tids.insert(e->tid);
    EXPECT_EQ(e->tid, e->descriptor->m_tid) << e->descriptor->m_name;
  }
  EXPECT_EQ(walked, static_cast<std::size_t>(count));
  // walked now indexes the end marker, whose TID must be 0 as well.
  EXPECT_EQ(table[walked].tid, 0u);
  EXPECT_EQ(tids.size(), distinct_tids);

  std::size_t index = 0;
  for (const ExpectedRecord& r : kExpectedRecords) {
    if (catalogue != r.catalogue) continue;
    // Keeps the index off the end marker when more records are expected than the table holds.
    ASSERT_LT(index, walked);
    EXPECT_EQ(table[index].descriptor, r.descriptor) << "entry " << index << " " << r.name;
    ++index;
  }
  // Both passes must end together; a smaller index means that the table has entries no expected
  // record accounts for.
  EXPECT_EQ(index, walked);
}

TEST(Dictionary, TidTablesListTheRecordsInRegistrationOrder) {
  // 795 entries with 793 distinct TIDs leave two TIDs that are shared by a pair of records.
  expect_table_in_registration_order(KirvBase::g_qvex_descriptor_table,
                                     KirvBase::g_qvex_descriptor_count, "qvex", 793);
  // Here 186 entries with 183 distinct TIDs leave three shared ones.
  expect_table_in_registration_order(KirvBase::g_qry_search_descriptor_table,
                                     KirvBase::g_qry_search_descriptor_count, "query", 183);
  EXPECT_EQ(KirvBase::g_qvex_descriptor_count, 795);
  EXPECT_EQ(KirvBase::g_qry_search_descriptor_count, 186);
  // 795 + 186 = 981, so every expected record belongs to one of the two tables.
  EXPECT_EQ(std::size(kExpectedRecords), 981u);
  EXPECT_EQ(std::size(kExpectedMembers), 14996u);

  std::set<std::uintptr_t> all_tids;
  int with_gaps = 0;
  for (const auto& entries : {KirvBase::qvex_descriptors(), KirvBase::qry_search_descriptors()}) {
    for (const KirvBase::QvexDescriptorEntry& e : entries) {
      all_tids.insert(e.tid);
      // The comparison adds 1 for each record whose packed form is shorter than the struct, which
      // means that the struct has padding.
      with_gaps += e.descriptor->m_packed_length < e.descriptor->m_size;
    }
  }
  // 793 + 183 = 976, so no TID appears in both tables.
  EXPECT_EQ(all_tids.size(), 976u);
  EXPECT_EQ(with_gaps, 711);

  // Pins the first and last entry of each table by name and TID, so a shift at either end is seen
  // without consulting the expected records.
  struct End {
    std::span<const KirvBase::QvexDescriptorEntry> table;
    const char* first;
    std::uintptr_t first_tid;
    const char* last;
    std::uintptr_t last_tid;
  };
  const End ends[] = {
      {KirvBase::qvex_descriptors(), "QvexMeasureNodeField", 0x0000, "QvexReqDelZqmOfferField",
       0xE355},
      {KirvBase::qry_search_descriptors(), "QrySearchExchangeParam", 0x1001, "QryRspInfoField",
       0xFF02},
  };
  // Query-search TIDs ascend; where two records share one, the row comes first.
  std::uintptr_t previous = 0;
  for (const KirvBase::QvexDescriptorEntry& e : KirvBase::qry_search_descriptors()) {
    // Equal neighbours are allowed, because a row and a parameter record may share a TID.
    EXPECT_GE(e.tid, previous) << e.descriptor->m_name;
    previous = e.tid;
  }
  for (const End& end : ends) {
    EXPECT_STREQ(end.table.front().descriptor->m_name, end.first);
    EXPECT_EQ(end.table.front().tid, end.first_tid);
    EXPECT_STREQ(end.table.back().descriptor->m_name, end.last);
    EXPECT_EQ(end.table.back().tid, end.last_tid);
  }
}

// Each shared TID keeps both records, and a lookup that knows the table (and,
// for query-search TIDs, the role) finds the right one.
TEST(Dictionary, SharedTidsKeepBothRecords) {
  // One shared TID, with its two records in table order. For the query table, first is the row and
  // second the parameter record.
  struct Case {
    bool query;
    std::uint16_t tid;
    const char* first;
    const char* second;
  };
  // Two pairs from the qvex table and three from the query table, as many as the counts in the
  // table test leave for shared TIDs.
  const Case cases[] = {
      {false, 0x0218, "QvexReqInquiryBankFundTransferDetailField",
       "QvexRspInquiryBankFundTransferDetailField"},
      {false, 0x0268, "QvexRtnNtfUpdatePasswordField", "QvexSystemStatusField"},
      {true, 0x1035, "QrySearchStockPositionTransferDetailSet", "QrySearchTradingNoticeParam"},
      {true, 0x2035, "QrySearchStockPositionTransferDetailSuperUserSet",
       "QrySearchTradingNoticeSuperUserParam"},
      {true, 0x2052, "QrySearchInsufficientCoveredStockPositionSuperUserSet",
       "QrySearchBrokerUserSuperUserParam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tid);
    const auto table = c.query ? KirvBase::qry_search_descriptors() : KirvBase::qvex_descriptors();
    const auto found = KirvBase::find_descriptors(table, c.tid);
    // The checks below index both results, so any other number ends the test.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0]->m_name, c.first);
    EXPECT_STREQ(found[1]->m_name, c.second);
    // Only query-search TIDs can be looked up by role; each role must lead to its own record of
    // the pair.
    if (c.query) {
      EXPECT_EQ(KirvBase::find_query_row(c.tid), found[0]);
      EXPECT_EQ(KirvBase::find_query_param(c.tid), found[1]);
    }
  }
  // This TID has a row and no parameter record, so the row is found and the other lookup gives
  // null instead of falling back to the row.
  EXPECT_STREQ(KirvBase::find_query_row(0x1036)->m_name, "QrySearchTradingNoticeSet");
  EXPECT_EQ(KirvBase::find_query_param(0x1036), nullptr);
  // A TID that the table does not hold gives an empty result, not an error.
  EXPECT_TRUE(KirvBase::find_descriptors(KirvBase::qry_search_descriptors(), 0x100F).empty());
  // The same TID in the other table names nothing.
  EXPECT_TRUE(KirvBase::find_descriptors(KirvBase::qvex_descriptors(), 0x1035).empty());
}

// Compares the record sizes, then each member's kind, size, offset, key flag and field name.
// Record names and TIDs are left out, since related records differ in them. Type names are
// compared only on request, because super-user parameter records have their own.
bool same_members(const QvexFieldDescriptor& a, const QvexFieldDescriptor& b,
                  bool compare_type_names) {
  // Equal member counts are settled first, so the loop can index both descriptors by the count of
  // one.
  if (a.m_size != b.m_size || a.m_member_count != b.m_member_count ||
      a.m_packed_length != b.m_packed_length) {
    return false;
  }
  for (int i = 0; i < a.m_member_count; ++i) {
    const auto& x = a.m_members[i];
    const auto& y = b.m_members[i];
    if (x.type != y.type || x.size != y.size || x.offset != y.offset || x.key != y.key ||
        std::strcmp(x.field_name, y.field_name) != 0 ||
        (compare_type_names && std::strcmp(x.type_name, y.type_name) != 0)) {
      return false;
    }
  }
  return true;
}

// Twins and records defined by another's member list are separate types whose
// descriptors still agree member for member; request forms put RequestID
// first and keep the base record's members behind it.
TEST(Dictionary, RelatedRecordsAgreeMemberForMember) {
  // Counts the rows seen for each relation, to be compared with the fixed numbers at the end.
  std::map<std::string, int> checked;
  for (const ExpectedRelation* rel = kExpectedRelations; rel->relation != nullptr; ++rel) {
    const QvexFieldDescriptor& record = *rel->record;
    const QvexFieldDescriptor& like = *rel->like;
    const std::string_view relation = rel->relation;
    SCOPED_TRACE(std::string(record.m_name) + " " + std::string(relation) + " " + like.m_name);
    // A record listed as its own counterpart would pass every comparison below.
    EXPECT_NE(&record, &like);
    ++checked[std::string(relation)];
    if (relation == "super-user-twin") {
      EXPECT_TRUE(same_members(record, like, false));
      const bool param = std::string_view(record.m_name).ends_with("Param");
      for (int i = 0; i < record.m_member_count; ++i) {
        std::string type = like.m_members[i].type_name;
        // A parameter record's type names differ by one inserted word: a type XParam must read
        // XSuperUserParam in the twin. For a type name without Param, insert() throws and the test
        // fails.
        if (param) type.insert(type.find("Param"), "SuperUser");
        EXPECT_EQ(record.m_members[i].type_name, type);
      }
    } else if (relation == "request-form") {
      // The request form has exactly one member more, so every index i + 1 in the loop below is a
      // registered entry.
      ASSERT_EQ(record.m_member_count, like.m_member_count + 1);
      const auto& id = record.m_members[0];
      // Only the ending is fixed, which also admits a longer name such as UserRequestID.
      EXPECT_TRUE(std::string_view(id.field_name).ends_with("RequestID")) << id.field_name;
      EXPECT_STREQ(id.type_name, "QvexRequestIDType");
      EXPECT_EQ(id.offset, 0);
      EXPECT_EQ(id.key, 0);
      // Offsets are not compared, because the leading id can move the members behind it:
      // SystemStatus is at 0 in its own record and at 4 in the delete request.
      for (int i = 0; i < like.m_member_count; ++i) {
        const auto& x = record.m_members[i + 1];
        const auto& y = like.m_members[i];
        EXPECT_STREQ(x.field_name, y.field_name);
        EXPECT_STREQ(x.type_name, y.type_name);
        EXPECT_EQ(x.key, y.key);
      }
    } else if (relation == "extends") {
      // The longer record must begin with the other's members unchanged. Comparing whole entries
      // as bytes covers their offsets too, which must agree because nothing stands in front of
      // them.
      ASSERT_GT(record.m_member_count, like.m_member_count);
      for (int i = 0; i < like.m_member_count; ++i) {
        EXPECT_EQ(std::memcmp(&record.m_members[i], &like.m_members[i],
                              sizeof(QvexFieldDescriptor::Member)),
                  0)
            << like.m_members[i].field_name;
      }
    } else {
      // The remaining relations ask for full agreement, type names included. A relation with an
      // unknown name also lands here, and then fails the count at the end.
      EXPECT_TRUE(same_members(record, like, true));
    }
  }
  // Every Shenzhen record has its Shanghai twin, every query kind with a
  // super-user variant its twin pair, and so on: none may drop out of the table.
  const std::map<std::string, int> expected_counts = {
      {"szse-twin", 64},     {"report-by-reference", 35}, {"extends", 1},
      {"super-user-twin", 86}, {"request-form", 163},     {"members-as", 94}};
  // Comparing the whole maps catches a relation that is missing, one that is new, and one with a
  // different number of rows.
  EXPECT_EQ(checked, expected_counts);
}

// Layouts worth pinning down by name: padding, 16-bit members, one-byte
// records, the widest and the longest records.
TEST(Dictionary, NamedLayouts) {
  // One named layout. The size is always checked; -1 in any other number leaves that figure out,
  // and a null member limits the row to the record's own figures.
  struct Case {
    const char* record;
    int size;
    int packed_length;
    int member_count;
    const char* member;
    int kind;
    int offset;
  };
  // QryReqInfoField shows how the figures fit together: 4 bytes and then a 16-bit QueryID at
  // offset 4 make 6 packed bytes, which 4-byte alignment pads to 8.
  const Case cases[] = {
      {"QvexMeasureNodeField", 4, 4, 1, "MeasureIndex", KirvBase::DT_INT32, 0},
      {"QrySearchOrderSet", 904, 878, 53, nullptr, 0, 0},
      {"QryReqInfoField", 8, 6, 2, "QueryID", KirvBase::DT_UINT16, 4},
      {"QryRspInfoField", 16, 11, 4, "FieldID", KirvBase::DT_UINT16, 4},
      {"QryRspInfoField", 16, 11, 4, "ErrorID", KirvBase::DT_INT32, 8},
      {"QryRspInfoField", 16, 11, 4, "EndFlag", KirvBase::DT_CHAR, 12},
      // Level-1 market data: a 64-bit volume sits between two prices.
      {"QvexMarketDataField", 408, 392, 44, "Volume", KirvBase::DT_INT64, 120},
      {"QvexMarketDataField", 408, 392, 44, "LastPrice", KirvBase::DT_DOUBLE, 144},
      {"QvexMarketDataBestPriceField", 32, 32, 4, "BidVolume1", KirvBase::DT_INT64, 8},
      {"QvexMarketDataBestPriceField", 32, 32, 4, "AskPrice1", KirvBase::DT_DOUBLE, 16},
      {"QvexSystemStatusField", 1, 1, 1, "SystemStatus", KirvBase::DT_CHAR, 0},
      {"QvexReqInquiryBankFundTransferDetailField", 1, 1, 1, "TransferStatus",
       KirvBase::DT_CHAR, 0},
      {"QvexRspInquiryBankFundTransferDetailField", 12, 9, 3, "ErrorID", KirvBase::DT_INT32, 4},
      {"QvexRspInquiryBankFundTransferDetailField", 12, 9, 3, "bLast", KirvBase::DT_INT32, 8},
      {"QvexTBCommandRecordField", 2060, 2057, 3, "Content", KirvBase::DT_STRING, 8},
      {"QvexInputOrderField", 584, 573, 32, "ExchangeID", KirvBase::DT_CHAR, 93},
      {"QvexInputOrderField", 584, 573, 32, "UserForceClose", KirvBase::DT_INT32, -1},
      {"QvexExchLoginField", 1736, 1733, 13, "RunID", KirvBase::DT_INT16, 1466},
      {"QvexGwRspInfoField", 92, 89, 3, "RequestID", KirvBase::DT_INT32, 88},
      {"QvexRtnExchangeCancelOrderField", 244, -1, -1, "Direction", KirvBase::DT_INT32, 176},
      {"QvexCmdLoadDataField", 104, 98, -1, "UpdTimeStamp", KirvBase::DT_INT64, 96},
      {"QvexOrderTradeField", 912, 879, 56, "LastTradeID", KirvBase::DT_STRING, 460},
      {"QvexOrderField", 856, 833, 51, "ForceCloseReason", KirvBase::DT_CHAR, 508},
      {"QvexConnectionInfoField", 68, 65, 6, "MacAddress", KirvBase::DT_STRING, 44},
      {"QvexSSEConditionOrderField", 984, -1, 63, nullptr, 0, 0},
      {"QvexReqDelSystemStatusField", 8, 5, 2, "SystemStatus", KirvBase::DT_CHAR, 4},
      {"QvexReqInsSystemParamField", 364, 363, 4, "RequestID", KirvBase::DT_INT32, 0},
      // The request id fills the insert record's alignment gap: same size.
      {"QvexReqInsBrokerLimitPositionField", 232, -1, 28, "ExchangeID", KirvBase::DT_CHAR, 4},
      {"QvexReqInsBrokerLimitPositionField", 232, -1, 28, "LimitPositionUnit", KirvBase::DT_CHAR,
       36},
      {"QvexReqInsBrokerLimitPositionField", 232, -1, 28, "TotalPositionLimit", -1, 40},
      {"QvexReqUpdSecurityField", 392, -1, 47, nullptr, 0, 0},
      {"QvexReqInsMdOfferField", 1520, -1, -1, nullptr, 0, 0},
      {"QvexReqDelInvestorUserField", 20, 17, 2, "UserRequestID", KirvBase::DT_INT32, 0},
      {"QvexDelAppRunningInfoField", 44, 43, 2, "RunID", KirvBase::DT_INT16, 42},
      {"QvexDelTraderOfferField", 8, 5, 2, "TraderOfferID", KirvBase::DT_INT32, 4},
      {"QvexReportTradingNoticeField", 608, 608, -1, nullptr, 0, 0},
      {"QvexReportPositionField", 368, -1, -1, nullptr, 0, 0},
      // Names as peers spell them.
      {"QrySearchTradingAccountSet", 224, -1, 24, "EXCERCISEFROZEN", KirvBase::DT_DOUBLE, 192},
      {"QvexSZSECombStrategyInfoField", 92, -1, 20, "Leg2ptionType", KirvBase::DT_CHAR, -1},
      {"QvexExchangeField", 65, 65, 3, "ExchangeOrderNo", KirvBase::DT_STRING, 62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + (c.member ? std::string(".") + c.member : ""));
    const QvexFieldDescriptor& d = descriptor_of(c.record);
    EXPECT_EQ(d.m_size, c.size);
    if (c.packed_length >= 0) {
      EXPECT_EQ(d.m_packed_length, c.packed_length);
    }
    if (c.member_count >= 0) {
      EXPECT_EQ(d.m_member_count, c.member_count);
    }
    // Rows about the record as a whole are finished here, so their kind and offset are not used.
    if (c.member == nullptr) continue;
    const QvexFieldDescriptor::Member* m = member_of(d, c.member);
    // A field name that is not registered ends the test before the pointer is used.
    ASSERT_NE(m, nullptr);
    if (c.kind >= 0) {
      EXPECT_EQ(m->type, c.kind);
    }
    if (c.offset >= 0) {
      EXPECT_EQ(m->offset, c.offset);
    }
  }
}

// Key flags are checked in two ways: the query records by one rule for all their members, the
// others by samples that list the exact key members.
TEST(Dictionary, KeyFlags) {
  // Every member of every query-search record is a key member.
  int query_members = 0;
  for (const ExpectedRecord& r : kExpectedRecords) {
    // Records of the other catalogue mix key and plain members, so the rule does not apply to
    // them.
    if (std::string_view(r.catalogue) != "query") continue;
    for (int i = 0; i < r.descriptor->m_member_count; ++i) {
      EXPECT_EQ(r.descriptor->m_members[i].key, 1) << r.name;
      ++query_members;
    }
  }
  // The total shows that the loop really visited the query members; with a catalogue name that
  // matched nothing, the checks above would pass without testing anything.
  EXPECT_EQ(query_members, 3145);

  struct Case {
    const char* record;
    const char* keys;  // the key members in declaration order, space-separated
  };
  const Case cases[] = {
      {"QvexOrderField", "TradingDay ExchangeID PbuID OrderLocalID"},
      {"QvexOrderTradeField", "TradingDay ExchangeID PbuID OrderLocalID LastTradeID"},
      {"QvexTradeField", "ExchangeID TradeID TradingDay"},
      {"QvexExchLoginField", "ExchangeID"},
      {"QvexMdExchLoginField", "ExchangeID TradingDay"},
      {"QvexInputCondOrderActionField", "ExchangeID CancelCondOrderID"},
      {"QvexNtfExchRtnSeqResetField", ""},
      {"QvexNtfExchRtnSeqField", "ExchangeID TraderOfferID PbuID PartitionNo"},
      {"QvexInsTransferFundField", ""},
      // A delete record flags ExchangeID 0 unless the table says otherwise.
      {"QvexDelSecurityField", "SecurityID"},
      {"QvexDelOrderLocalSeqPrefixField", "ExchangeID MarketID DepartmentID BranchID PbuID"},
      {"QvexReqDelSecurityField", "SecurityID"},
  };
  for (const Case& c : cases) {
    const QvexFieldDescriptor& d = descriptor_of(c.record);
    // Joins the flagged field names in declaration order, so one string comparison catches a
    // missing key, an extra one and a changed order.
    std::string keys;
    for (int i = 0; i < d.m_member_count; ++i) {
      if (d.m_members[i].key == 0) continue;
      // The separator goes in only between names, which keeps the result free of a leading space
      // that the expected text does not have.
      if (!keys.empty()) keys += ' ';
      keys += d.m_members[i].field_name;
    }
    EXPECT_EQ(keys, c.keys) << c.record;
  }
}

}  // namespace
