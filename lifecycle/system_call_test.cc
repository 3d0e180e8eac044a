/*
 * Checks both error tables entry by entry, then how SystemCalls chooses between them. The call
 * tests use a pair of fakes: HandlerOnlyDos passes the handler that SystemCalls installs on to
 * OneCallDos, whose answer() can report a device failure through it before returning a chosen
 * result. The lambdas given to callSystem and callDirectly ignore their Dos argument and go to
 * OneCallDos instead.
 */
#include "lifecycle/system_call.h"

#include <gtest/gtest.h>

#include <optional>

namespace autopost {
namespace {

TEST(SystemCodeMap, EveryRow) {
  struct Row {
    int code;
    int number;
  };
  // Codes 0 to 18 cover the whole table. 19, 20, 83, 254 and 255 lie past its 19 entries and fall
  // back to entry 0, which is 51.
  const Row rows[] = {
      {0, 51},  {1, 51},  {2, 53},  {3, 76},  {4, 67},  {5, 75},  {6, 51},   {7, 51},
      {8, 7},   {9, 51},  {10, 51}, {11, 51}, {12, 51}, {13, 51}, {14, 51},  {15, 53},
      {16, 75}, {17, 74}, {18, 53}, {19, 51}, {20, 51}, {83, 51}, {254, 51}, {255, 51},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(systemCodeMap(static_cast<std::uint8_t>(row.code)), row.number)
        << "DOS code " << row.code;
  }
}

// Each code goes in twice, plain and with high bits set: 2 and 0xA2 both mask to entry 2, error
// 71.
TEST(DeviceFailureMap, EveryRow) {
  const int numbers[16] = {70, 57, 71, 51, 72, 51, 72, 72, 72, 27, 72, 72, 57, 51, 51, 51};
  for (int code = 0; code < 16; ++code) {
    EXPECT_EQ(deviceFailureMap(static_cast<std::uint8_t>(code)), numbers[code])
        << "device code " << code;
    // Only the low four bits of the callback's code count.
    EXPECT_EQ(deviceFailureMap(static_cast<std::uint8_t>(code | 0xA0)), numbers[code])
        << "device code " << code << " with high bits";
  }
}

// A host that answers one call with a chosen result and, optionally, reports a
// device failure through the handler during it.
class OneCallDos {
 public:
  host::CriticalErrorHandler* handler = nullptr;
  // Stays set from one answer() to the next, so a test must reset it before a call that should see
  // no device failure.
  std::optional<std::uint8_t> deviceFailure;

  template <class T>
  host::DosResult<T> answer(host::DosResult<T> result) {
    // Reports before returning, while callSystem is still inside the call: after it has cleared
    // the old record and before it looks for a new one.
    if (deviceFailure && handler) handler->onDeviceFailure(*deviceFailure);
    return result;
  }
};

// Adapts OneCallDos to the Dos interface for SystemCalls' installation only.
class HandlerOnlyDos final : public host::Dos {
 public:
  explicit HandlerOnlyDos(OneCallDos& fake) : fake_(fake) {}
  // These fixed successes only fill out the interface; the tests take their results from
  // OneCallDos::answer().
  host::DosResult<host::Handle> openFile(std::string_view) override { return 0; }
  host::DosResult<host::Handle> createFile(std::string_view) override { return 0; }
  host::DosResult<std::uint16_t> readFile(host::Handle, std::span<char>) override { return 0; }
  host::DosResult<std::uint16_t> writeFile(host::Handle, std::span<const char>) override {
    return 0;
  }
  host::DosResult<std::uint32_t> seekFile(host::Handle, std::int32_t, host::SeekFrom) override {
    return 0U;
  }
  host::DosResult<host::Stored> closeFile(host::Handle) override { return host::Stored::kAll; }
  void setDiskTransferArea(host::FindBuffer*) override {}
  host::DosStatus findFirst(std::string_view, std::uint8_t) override { return host::success(); }
  host::DosStatus findNext() override { return host::success(); }
  host::DosStatus deleteFile(std::string_view) override { return host::success(); }
  host::DosStatus renameFile(std::string_view, std::string_view) override {
    return host::success();
  }
  host::DosStatus changeDirectory(std::string_view) override { return host::success(); }
  host::DosVersion version() override { return {3, 30}; }
  host::DosStatus resizeMemoryBlock(std::uint16_t, std::uint16_t&) override {
    return host::success();
  }
  // The one override with an effect here: constructing SystemCalls stores its address in the fake,
  // and destroying it stores nullptr.
  void setCriticalErrorHandler(host::CriticalErrorHandler* handler) override {
    fake_.handler = handler;
  }
  host::DosStatus lockCurrentDirectory() override { return host::success(); }

 private:
  OneCallDos& fake_;
};

// Gives the number callSystem raised, or nullopt when it returned normally, so success and failure
// can both be checked with one comparison.
std::optional<int> raisedBy(SystemCalls& calls, OneCallDos& fake,
                            host::DosResult<std::uint16_t> result) {
  try {
    calls.callSystem([&](host::Dos&) { return fake.answer(result); });
    return std::nullopt;
  } catch (const RunError& error) {
    return error.number();
  }
}

TEST(CallSystem, ReturnsTheValueOrRaisesTheMappedNumber) {
  OneCallDos fake;
  HandlerOnlyDos dos(fake);
  SystemCalls calls(dos);
  ASSERT_EQ(fake.handler, &calls);

  EXPECT_EQ(calls.callSystem([&](host::Dos&) { return fake.answer<std::uint16_t>(42); }), 42);
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>::failure(2)), 53);
  // Code 0 is still a failure when the result carries it: ok() decides, and the table's entry 0
  // gives 51. Code 19 reaches the same entry by falling past the end.
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>::failure(0)), 51);
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>::failure(19)), 51);
}

TEST(CallSystem, DeviceFailureWinsEvenOverSuccess) {
  OneCallDos fake;
  HandlerOnlyDos dos(fake);
  SystemCalls calls(dos);

  fake.deviceFailure = 2;  // drive not ready, yet the call says it succeeded
  // The recorded failure is looked at before the result, so the value 7 is discarded and device
  // entry 2 raises 71.
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>(7)), 71);
  fake.deviceFailure = 0;  // write-protected, and the call failed with code 5
  // The two tables would disagree here: DOS code 5 alone maps to 75, while device code 0 maps to
  // 70.
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>::failure(5)), 70);

  // The failure belongs to its own call only.
  fake.deviceFailure.reset();
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>(7)), std::nullopt);
}

TEST(CallSystem, DirectCallLooksOnlyAtTheDosReport) {
  OneCallDos fake;
  HandlerOnlyDos dos(fake);
  SystemCalls calls(dos);

  fake.deviceFailure = 2;
  // callDirectly returns ok() alone, so the device failure reported meanwhile neither raises an
  // error nor turns the answer false.
  EXPECT_TRUE(calls.callDirectly([&](host::Dos&) { return fake.answer(host::success()); }));
  // ...and the dropped failure does not leak into the next call.
  fake.deviceFailure.reset();
  // The record is cleared both at the end of callDirectly and at the start of callSystem; this
  // check passes as long as either reset remains.
  EXPECT_EQ(raisedBy(calls, fake, host::DosResult<std::uint16_t>(1)), std::nullopt);
  // A DOS code comes back as plain false; through callSystem the same code 3 would raise 76.
  EXPECT_FALSE(
      calls.callDirectly([&](host::Dos&) { return fake.answer(host::DosStatus::failure(3)); }));
}

TEST(CallSystem, HandlerIsRemovedWithTheCalls) {
  OneCallDos fake;
  HandlerOnlyDos dos(fake);
  { SystemCalls calls(dos); }
  // The inner braces end the lifetime of calls while dos still exists, which the destructor needs
  // because it removes the handler through its reference.
  EXPECT_EQ(fake.handler, nullptr);
}

}  // namespace
}  // namespace autopost
