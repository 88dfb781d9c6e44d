#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cachedflow.h"

namespace KirvBase {
namespace {

// Counts wake-ups; never blocks in inform, as the contract asks.
class WakeCounter : public Inform {
 public:
  void inform(const bool&) override {
    m_wakes.fetch_add(1, std::memory_order_release);
    m_wakes.notify_all();
  }
  unsigned wakes() const { return m_wakes.load(std::memory_order_acquire); }
  void wait_past(unsigned seen) const { m_wakes.wait(seen, std::memory_order_acquire); }

 private:
  std::atomic<unsigned> m_wakes{0};
};

// A flow whose successor can be made from tests.
class ChainFlow : public CachedFlow {
 public:
  ChainFlow(int first, int later, int start = 0, bool recycle = false)
      : CachedFlow(first, later, nullptr, nullptr, start, recycle, nullptr) {}
  ChainFlow* add_successor() {
    auto next = std::make_unique<ChainFlow>(first_segment_size(), segment_size(), 0, recycle());
    ChainFlow* result = next.get();
    append_successor(std::move(next));
    return result;
  }
};

int append(CachedFlow& flow, const std::string& bytes) {
  char* at = flow.reserve(std::uint16_t(bytes.size()));
  std::memcpy(at, bytes.data(), bytes.size());
  return flow.commit(std::uint16_t(bytes.size()));
}

std::string item_text(const FlowItem* item) {
  return item == nullptr ? std::string("<end>") : std::string(item->data, item->length);
}

std::vector<std::string> drain(CachedFlow::Iterator& it) {
  std::vector<std::string> got;
  while (FlowItem* item = it.next()) got.push_back(item_text(item));
  return got;
}

TEST(CachedFlow, NumbersItemsFromTheStartSequence) {
  for (int start : {0, 41}) {
    SCOPED_TRACE(start);
    ChainFlow flow(256, 256, start);
    CachedFlow::Iterator it(&flow, nullptr, nullptr);
    EXPECT_EQ(flow.count(), start);
    EXPECT_TRUE(it.seek(start));
    EXPECT_FALSE(it.seek(start - 1));
    EXPECT_FALSE(it.seek(start + 1));
    EXPECT_EQ(it.next(), nullptr);

    EXPECT_EQ(append(flow, "one"), start);
    EXPECT_EQ(append(flow, "two"), start + 1);
    EXPECT_EQ(flow.count(), start + 2);
    EXPECT_EQ(drain(it), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(it.sequence(), start + 2);

    // A seek to count stands after the last item until the next commit.
    ASSERT_TRUE(it.seek(start + 2));
    EXPECT_EQ(it.next(), nullptr);
    EXPECT_TRUE(it.at_end());
    append(flow, "three");
    EXPECT_EQ(item_text(it.next()), "three");
    ASSERT_TRUE(it.seek(start + 1));
    EXPECT_EQ(item_text(it.next()), "two");
    EXPECT_FALSE(it.seek(start + 4));
  }
}

// Segments of 64 bytes: 8 for index entries 0 and 1, each further item 4 more.
TEST(CachedFlow, FirstSegmentInSmallPagesHoldsOnlyThePagesWritten) {
  // A segment of 2 MiB or more is paged; in small pages the first item and
  // its index entry, at the segment's two ends, back one page each (huge
  // pages would back 2 MiB each where the kernel grants them).
  constexpr int kSegment = 5 << 20;
  CachedFlow flow(kSegment, kSegment, nullptr, nullptr, 0, false, nullptr, platform::PageSize::small);
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  append(flow, "first");
  const FlowItem* item = it.next();
  ASSERT_NE(item, nullptr);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(kSegment / page);
  ASSERT_EQ(::mincore(item->data, kSegment, in.data()), 0);  // the first item starts the segment
  std::size_t resident = 0;
  for (unsigned char c : in) resident += c & 1;
  EXPECT_EQ(resident, 2u);
}

TEST(CachedFlow, ItemsNeverStraddleSegmentsAndBigItemsGetTheirOwnSegment) {
  MemAllocator allocator(256);
  for (MemAllocator* backing : {static_cast<MemAllocator*>(nullptr), &allocator}) {
    SCOPED_TRACE(backing == nullptr ? "heap" : "allocator");
    CachedFlow flow(64, 64, backing, nullptr, 0, false, nullptr);
    const std::vector<std::string> items = {
        std::string(40, 'a'),  // 40 + 4*3 = 52: fits the first segment
        std::string(20, 'b'),  // 60 + 4*3 = 72: goes whole into a second one
        std::string(100, 'c'), // larger than a segment: a segment of 108 bytes
        "d",
    };
    for (const auto& item : items) append(flow, item);
    EXPECT_EQ(flow.segment_bytes(), 64u + 64u + 108u + 64u);

    CachedFlow::Iterator it(&flow, nullptr, nullptr);
    EXPECT_EQ(drain(it), items);
    for (int s = 0; s < int(items.size()); ++s) {
      ASSERT_TRUE(it.seek(s));
      EXPECT_EQ(item_text(it.next()), items[s]) << s;
    }
  }
  EXPECT_GT(allocator.total_size(), 256u);  // the second flow's segments came from it
}

TEST(CachedFlow, RecyclingReusesSegmentsTheReaderHasLeft) {
  // Each 64-byte segment holds two 20-byte items.
  ChainFlow flow(64, 64, 0, true);
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  for (int i = 0; i < 6; ++i) append(flow, std::string(20, char('a' + i)));  // A, B, C
  EXPECT_EQ(flow.segment_bytes(), 3u * 64u);
  for (int i = 0; i < 3; ++i) it.next();  // leaves A behind
  append(flow, std::string(20, 'g'));     // into A, emptied and moved behind C
  EXPECT_EQ(flow.segment_bytes(), 3u * 64u);
  EXPECT_FALSE(it.seek(0));
  EXPECT_FALSE(it.seek(1));
  ASSERT_TRUE(it.seek(2));
  EXPECT_EQ(drain(it), (std::vector<std::string>{std::string(20, 'c'), std::string(20, 'd'),
                                                 std::string(20, 'e'), std::string(20, 'f'),
                                                 std::string(20, 'g')}));
  // Steady state: a reader that keeps up keeps the memory flat.
  for (int i = 0; i < 1000; ++i) {
    append(flow, std::to_string(i));
    ASSERT_EQ(item_text(it.next()), std::to_string(i));
  }
  EXPECT_EQ(flow.segment_bytes(), 3u * 64u);
}

// A reader that seeks back stands in an earlier segment again: no segment
// from there on may keep the reuse mark it got when the reader passed it.
TEST(CachedFlow, SeekingBackUnmarksEverySegmentAheadOfTheReader) {
  ChainFlow flow(64, 64, 0, true);  // two 20-byte items per segment
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  auto item = [](int i) { return std::to_string(i) + std::string(20 - std::to_string(i).size(), '.'); };
  for (int i = 0; i < 8; ++i) append(flow, item(i));  // A B C D
  for (int i = 0; i < 7; ++i) ASSERT_EQ(item_text(it.next()), item(i));  // in D: A, B, C marked
  ASSERT_TRUE(it.seek(2));  // back into B
  // The writer goes on, one item per item read; the reader must see every
  // item from 2 on, in order, whatever the writer recycles meanwhile.
  for (int i = 8, want = 2; i < 40; ++i, ++want) {
    append(flow, item(i));
    ASSERT_EQ(item_text(it.next()), item(want));
  }
}

// A retaining reader keeps every item it was given until it releases them:
// the writer grows new segments rather than reuse one under those items.
TEST(CachedFlow, RetainedItemsAreNeitherRecycledNorFreed) {
  ChainFlow flow(64, 64, 0, true);
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  it.set_retain(true);
  for (int i = 0; i < 6; ++i) append(flow, std::string(20, char('a' + i)));  // A B C
  std::vector<FlowItem> kept;
  for (int i = 0; i < 5; ++i) kept.push_back(*it.next());  // into C
  for (int i = 0; i < 6; ++i) append(flow, std::string(20, char('g' + i)));
  EXPECT_EQ(flow.segment_bytes(), 6u * 64u);  // nothing reused
  for (int i = 0; i < 5; ++i) EXPECT_EQ(item_text(&kept[i]), std::string(20, char('a' + i)));
  it.release_items();
  append(flow, "m");  // reuses A now
  EXPECT_EQ(flow.segment_bytes(), 6u * 64u);
  EXPECT_EQ(item_text(it.next()), std::string(20, 'f'));

  // Across a successor: the items of the old flow outlive the move.
  ChainFlow* next = flow.add_successor();
  append(*next, "new");
  kept.clear();
  while (FlowItem* item = it.next()) kept.push_back(*item);
  ASSERT_EQ(kept.size(), 8u);
  EXPECT_TRUE(flow.holds_segments());
  EXPECT_EQ(item_text(&kept[0]), std::string(20, 'g'));
  EXPECT_EQ(item_text(&kept[7]), "new");
  it.release_items();
  EXPECT_FALSE(flow.holds_segments());
}

TEST(CachedFlow, ReaderAttachingAfterRecyclingStartsAtTheOldestHeldItem) {
  ChainFlow flow(64, 64, 10, true);
  {
    CachedFlow::Iterator first(&flow, nullptr, nullptr);
    for (int i = 0; i < 6; ++i) append(flow, std::string(20, char('a' + i)));
    for (int i = 0; i < 4; ++i) first.next();
    append(flow, "x");  // recycles A
  }
  CachedFlow::Iterator late(&flow, nullptr, nullptr);
  EXPECT_EQ(late.sequence(), 12);
  EXPECT_EQ(item_text(late.next()), std::string(20, 'c'));

  CachedFlow::Iterator detached(&flow, nullptr, nullptr);
  detached.detach();
  EXPECT_EQ(detached.next(), nullptr);
  EXPECT_FALSE(detached.attach(&flow));  // the start is gone; still usable
  EXPECT_EQ(item_text(detached.next()), std::string(20, 'c'));
}

TEST(Producer, HoldsAtMost128ConsumersAndRefillsFreedSlots) {
  Producer producer;
  WakeCounter inform;
  std::vector<Consumer*> consumers;
  for (int i = 0; i < Producer::kMaxConsumers; ++i) {
    consumers.push_back(producer.add_consumer(&inform));
    ASSERT_NE(consumers.back(), nullptr);
  }
  EXPECT_EQ(producer.add_consumer(&inform), nullptr);
  for (int removed : {0, 64, 126}) {  // first, middle and last-but-one slots
    Consumer* last = consumers.back();
    producer.remove_consumer(consumers[removed]);
    if (removed != int(consumers.size()) - 1) {
      consumers[removed] = last;
      EXPECT_EQ(last->index(), removed);
    }
    consumers.pop_back();
    Consumer* again = producer.add_consumer(&inform);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->index(), Producer::kMaxConsumers - 1);
    consumers.push_back(again);
  }
  // A removal that moves a consumer wakes it once (it may have been passed
  // over by an inform under way); inform_all then wakes each one once.
  const unsigned before = inform.wakes();
  producer.inform_all();
  EXPECT_EQ(inform.wakes() - before, unsigned(Producer::kMaxConsumers));
}

TEST(CachedFlow, CommitWakesEveryRegisteredReaderOnce) {
  ChainFlow flow(256, 256);
  WakeCounter a, b;
  CachedFlow::Iterator ra(&flow, &a, nullptr);
  CachedFlow::Iterator rb(&flow, &b, nullptr);
  CachedFlow::Iterator silent(&flow, nullptr, nullptr);
  append(flow, "x");
  rb.detach();
  append(flow, "y");
  EXPECT_EQ(a.wakes(), 2u);
  EXPECT_EQ(b.wakes(), 1u);
  EXPECT_EQ(flow.producer().count(), 1);
}

// The writer informs without a lock or fence. A reader registering while an
// item is committed either finds the item or is woken for it; one leaving
// while an item is committed is never called once it has left.
TEST(CachedFlow, ReadersComingAndGoingDuringCommitsAreWokenAndThenLeftAlone) {
  class Checked : public Inform {
   public:
    // Slow, so that removals often land inside it; still never blocks.
    void inform(const bool&) override {
      wakes.fetch_add(1, std::memory_order_relaxed);
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      if (gone.load(std::memory_order_relaxed)) late.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<bool> gone{false};
    std::atomic<int> wakes{0};
    std::atomic<int> late{0};
  };
  constexpr int kRounds = 500;
  ChainFlow flow(1 << 16, 1 << 16);
  std::atomic<int> go{0};    // steps the writer may take
  std::atomic<int> done{0};  // steps it has taken: one commit each
  // Each side spins a little, then sleeps until the other wakes it: on a busy
  // machine a thread that only yields waits its turn among every runnable
  // one at each of the 1,000 hand-overs.
  const auto wait_for = [](std::atomic<int>& counter, int step) {
    for (int seen = counter.load(std::memory_order_acquire); seen < step;
         seen = counter.load(std::memory_order_acquire))
      counter.wait(seen, std::memory_order_acquire);
  };
  const auto allow = [](std::atomic<int>& counter, int step) {
    counter.store(step, std::memory_order_release);
    counter.notify_one();
  };
  std::thread writer([&] {
    for (int step = 1; step <= 2 * kRounds; ++step) {
      wait_for(go, step);
      append(flow, "x");
      allow(done, step);
    }
  });
  auto wait_done = [&](int step) { wait_for(done, step); };
  int missed = 0;
  int late = 0;
  for (int round = 1; round <= kRounds; ++round) {
    auto inform = std::make_unique<Checked>();
    const int before = flow.count();
    allow(go, 2 * round - 1);  // a commit racing the registration
    CachedFlow::Iterator it(&flow, inform.get(), nullptr);
    ASSERT_TRUE(it.seek(before));
    bool found = it.next() != nullptr;
    wait_done(2 * round - 1);
    if (!found && inform->wakes.load(std::memory_order_relaxed) == 0) ++missed;
    allow(go, 2 * round);  // a commit racing the removal
    it.detach();
    inform->gone.store(true, std::memory_order_relaxed);
    wait_done(2 * round);
    late += inform->late.load(std::memory_order_relaxed);
  }
  writer.join();
  EXPECT_EQ(missed, 0);
  EXPECT_EQ(late, 0);
}

// A reader that stops listening from inside its own wake-up, on whatever
// thread woke it. The removal must not wait for the inform it runs in (that
// would hang), whichever thread wrote the flow before.
class RemoveOnWake : public Inform {
 public:
  explicit RemoveOnWake(Producer* producer) : m_producer(producer) {}
  void listen() { m_consumer = m_producer->add_consumer(this); }
  void inform(const bool&) override {
    ++m_wakes;
    if (Consumer* consumer = std::exchange(m_consumer, nullptr)) m_producer->remove_consumer(consumer);
  }
  int wakes() const { return m_wakes; }

 private:
  Producer* m_producer;
  Consumer* m_consumer = nullptr;
  int m_wakes = 0;  // written on the waking thread, read after it is joined
};

TEST(CachedFlow, AReaderRemovedFromInsideItsOwnWakeUpIsNotWaitedFor) {
  ChainFlow flow(4096, 4096);
  WakeCounter other;  // stays registered throughout
  Consumer* stays = flow.producer().add_consumer(&other);
  RemoveOnWake quitter(&flow.producer());
  // The writing passes from this thread to another and back; each time the
  // wake-up runs on the thread that commits, which is the one removing.
  for (bool here : {true, false, true}) {
    SCOPED_TRACE(here ? "this thread" : "another thread");
    quitter.listen();
    const int before = quitter.wakes();
    auto write = [&] {
      append(flow, "one");
      append(flow, "two");  // no longer registered: not woken again
    };
    if (here) {
      write();
    } else {
      std::thread(write).join();
    }
    EXPECT_EQ(quitter.wakes(), before + 1);
  }
  // And from a successor's wake-up of the old flow's readers.
  quitter.listen();
  flow.add_successor();
  EXPECT_EQ(quitter.wakes(), 4);
  EXPECT_EQ(flow.producer().count(), 1);
  EXPECT_GE(other.wakes(), 7u);
  flow.producer().remove_consumer(stays);
}

TEST(CachedFlow, ReadersAndRegistrationMoveOnToTheSuccessor) {
  ChainFlow flow(256, 256, 5);
  WakeCounter wake;
  CachedFlow::Iterator it(&flow, &wake, nullptr);
  append(flow, "old-1");
  ChainFlow* next = flow.add_successor();
  EXPECT_EQ(flow.last_in_chain(), next);
  append(*next, "new-1");

  EXPECT_EQ(item_text(it.next()), "old-1");
  const FlowItem* old_item = &it.item();
  const std::string kept = item_text(old_item);
  EXPECT_TRUE(it.at_end() == false);  // moves on and finds new-1 waiting
  EXPECT_EQ(it.flow(), next);
  EXPECT_EQ(item_text(old_item), kept);  // still readable until a later item is returned
  EXPECT_EQ(item_text(it.next()), "new-1");
  EXPECT_EQ(it.sequence(), 1);

  EXPECT_EQ(flow.producer().count(), 0);
  EXPECT_EQ(next->producer().count(), 1);
  const unsigned before = wake.wakes();
  append(*next, "new-2");
  EXPECT_EQ(wake.wakes(), before + 1);
}

// Every reconnect makes a successor; the superseded flows must go once nobody
// reads them: their memory, and (but for the chain's first, which its owner
// holds) the flow objects themselves.
TEST(CachedFlow, SupersededFlowsAreFreedOnceNobodyIsOnThem) {
  constexpr int kSegment = 1 << 14;
  ChainFlow flow(kSegment, kSegment);
  CachedFlow::Iterator reader(&flow, nullptr, nullptr);
  auto chain = [&] {
    std::vector<CachedFlow*> flows;
    for (CachedFlow* f = &flow; f != nullptr; f = f->successor()) flows.push_back(f);
    return flows;
  };
  auto held_bytes = [&] {
    std::uint64_t held = 0;
    for (CachedFlow* f : chain()) held += f->segment_bytes();
    return held;
  };
  ChainFlow* current = &flow;
  for (int round = 0; round < 1000; ++round) {
    append(*current, "package " + std::to_string(round));
    ChainFlow* next = current->add_successor();
    ASSERT_EQ(item_text(reader.next()), "package " + std::to_string(round));
    EXPECT_EQ(reader.next(), nullptr);  // moves on, and finds nothing yet
    EXPECT_EQ(reader.flow(), next);
    // The item last returned stays readable until a later one is returned.
    EXPECT_TRUE(current->holds_segments());
    append(*next, "first of " + std::to_string(round + 1));
    ASSERT_EQ(item_text(reader.next()), "first of " + std::to_string(round + 1));
    // Left behind: the first flow without its memory, and the one read now.
    ASSERT_EQ(chain(), (std::vector<CachedFlow*>{&flow, next})) << round;
    current = next;
  }
  EXPECT_FALSE(flow.holds_segments());
  EXPECT_EQ(flow.count(), 1);
  EXPECT_EQ(held_bytes(), std::uint64_t(kSegment));

  // A flow nobody is on goes at once when superseded.
  ChainFlow* last = current->add_successor();  // the reader is still on current
  ChainFlow* unread = last->add_successor();
  EXPECT_EQ(chain(), (std::vector<CachedFlow*>{&flow, current, unread}));
  EXPECT_EQ(reader.next(), nullptr);
  EXPECT_EQ(reader.flow(), unread);

  // A fresh reader on the released first flow walks on to what is still held.
  CachedFlow::Iterator late(&flow, nullptr, nullptr);
  append(*unread, "fresh");
  EXPECT_EQ(item_text(late.next()), "first of 1000");
  EXPECT_EQ(item_text(late.next()), "fresh");
  EXPECT_EQ(item_text(reader.next()), "fresh");
  late.detach();
  EXPECT_EQ(chain(), (std::vector<CachedFlow*>{&flow, unread}));
  EXPECT_EQ(held_bytes(), std::uint64_t(kSegment));
}

// How a receiver commits in place: one reservation, filled by several
// reads, committed item by item.
TEST(CachedFlow, SeveralItemsCommittedFromOneReservationLieBackToBack) {
  ChainFlow flow(4096, 4096);
  char* at = flow.reserve(100);
  std::memcpy(at, "aaaabbbbbbcc", 12);
  EXPECT_EQ(flow.commit(4), 0);
  EXPECT_EQ(flow.commit(6), 1);
  EXPECT_EQ(flow.commit(2), 2);
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  FlowItem* item = it.next();
  EXPECT_EQ(item->data, at);
  EXPECT_EQ(item_text(item), "aaaa");
  EXPECT_EQ(item_text(it.next()), "bbbbbb");
  EXPECT_EQ(it.item().data, at + 4);
  EXPECT_EQ(item_text(it.next()), "cc");
}

TEST(CachedFlowDeathTest, CommitOfNothingOrMoreThanReservedStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ChainFlow flow(256, 256);
  flow.reserve(10);
  EXPECT_DEATH(flow.commit(0), "m_cur_node_size >= length && length > 0");
  EXPECT_DEATH(flow.commit(11), "m_cur_node_size >= length && length > 0");
  // Small items committed from a reservation that fit with one index entry
  // must not let the index grow into their bytes.
  ChainFlow tight(64, 64);
  tight.reserve(48);
  for (int i = 0; i < 5; ++i) tight.commit(8);
  EXPECT_DEATH(tight.commit(8), "segment->fits\\(length\\)");
  CachedFlow::Iterator it(&flow, nullptr, nullptr);
  EXPECT_DEATH(it.attach(&flow), "m_flow == NULL");
}

// One writer, several readers on their own threads, woken by commits, while
// the flow grows new segments; a successor is made halfway.
TEST(CachedFlow, OneWriterSeveralReadersAcrossSegmentsAndASuccessor) {
  constexpr int kItems = 20000;
  constexpr int kReaders = 3;
  ChainFlow flow(4096, 4096);
  std::vector<std::unique_ptr<WakeCounter>> wakes;
  std::vector<std::unique_ptr<CachedFlow::Iterator>> readers;
  for (int r = 0; r < kReaders; ++r) {
    wakes.push_back(std::make_unique<WakeCounter>());
    readers.push_back(std::make_unique<CachedFlow::Iterator>(&flow, wakes.back().get(), nullptr));
  }
  std::vector<int> errors(kReaders, 0);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      int seen = 0;
      while (seen < kItems) {
        const unsigned before = wakes[r]->wakes();
        while (FlowItem* item = readers[r]->next()) {
          const std::string want = std::to_string(seen) + std::string(seen % 50, 'x');
          if (item_text(item) != want) ++errors[r];
          ++seen;
        }
        if (seen < kItems) wakes[r]->wait_past(before);
      }
    });
  }
  CachedFlow* writing = &flow;
  for (int i = 0; i < kItems; ++i) {
    if (i == kItems / 2) writing = flow.add_successor();
    append(*writing, std::to_string(i) + std::string(i % 50, 'x'));
  }
  for (auto& t : threads) t.join();
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(errors[r], 0) << r;
    EXPECT_EQ(readers[r]->flow(), writing);
    EXPECT_EQ(readers[r]->sequence(), kItems / 2);
  }
}

// A recycling flow with its one reader on another thread: the writer reuses
// segments the reader leaves while the reader is still in later ones.
TEST(CachedFlow, RecyclingFlowWithAConcurrentReaderKeepsEveryItem) {
  constexpr int kItems = 50000;
  ChainFlow flow(1024, 1024, 0, true);
  WakeCounter wake;
  CachedFlow::Iterator reader(&flow, &wake, nullptr);
  std::atomic<int> read{0};
  int errors = 0;
  std::thread consumer([&] {
    int seen = 0;
    while (seen < kItems) {
      const unsigned before = wake.wakes();
      while (FlowItem* item = reader.next()) {
        if (item_text(item) != std::to_string(seen) + std::string(seen % 90, 'r')) ++errors;
        read.store(++seen, std::memory_order_release);
      }
      if (seen < kItems) wake.wait_past(before);
    }
  });
  for (int i = 0; i < kItems; ++i) {
    // Stay at most a few segments ahead, so the writer keeps recycling.
    while (i - read.load(std::memory_order_acquire) > 40) std::this_thread::yield();
    append(flow, std::to_string(i) + std::string(i % 90, 'r'));
  }
  consumer.join();
  EXPECT_EQ(errors, 0);
  EXPECT_LE(flow.segment_bytes(), 16u * 1024u);
}

}  // namespace
}  // namespace KirvBase
