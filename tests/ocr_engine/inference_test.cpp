/*
 * Follows a model from its file through session creation to a run, with the failures possible at
 * each stage. Creation checks the path, then the thread counts, and only then loads the runtime,
 * so some tests need a process where it is not loaded yet. A run takes a float array or view and a
 * cancel token, registers its handle in that token while it is in progress, and removes it at the
 * end. That is why so many tests finish by checking that active_run() is null.
 */
#include "ocr_engine/inference.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "ocr_engine/ort_runtime.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine {
namespace {

using testing::TempDir;
using testing::test_model;

// Uses EXPECT because gtest's ASSERT macros can be used only in functions that return void.
OnnxSession open(const std::string& name, InferenceConfig inference = {}) {
  auto session = create_onnx_session(test_model(name), inference);
  EXPECT_TRUE(session.ok()) << session.error().alternate();
  return std::move(session).value();
}

std::vector<std::string> names(const std::vector<ValueInfo>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.name);
  return out;
}

// Needs no runtime, since each of these errors must be found before the runtime is loaded. The
// closing null check proves that for all of them together.
TEST(OnnxSessionTest, PathErrorsComeBeforeAnyRuntimeUse) {
  TempDir dir;
  const auto missing = dir / "missing.onnx";
  auto result = create_onnx_session(missing, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().alternate(), "ONNX model file not found at " + missing.string() +
                                            "; check the config model path or prepare the model cache");
  EXPECT_EQ(ort::loaded_runtime(), nullptr) << "a missing file must not load the runtime";

  // The directory exists, so it passes the first check and must get a message of its own.
  result = create_onnx_session(dir.path(), {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().alternate(), "ONNX model path is not a file: " + dir.path().string());

  // Thread counts are checked before any option is set.
  const auto model = test_model("identity");
  struct Case {
    InferenceConfig inference;
    std::string message;
  };
  // One value lies just below the range and one just above: 2147483648 is one more than the
  // largest signed 32-bit integer. The other count is valid each time, so the message must name
  // the right field.
  const Case cases[] = {
      {{0, 1, false, false, ExecutionProvider::Cpu}, "inference.intra_threads must be between 1 and 2147483647"},
      {{1, 2147483648ull, false, false, ExecutionProvider::Cpu},
       "inference.inter_threads must be between 1 and 2147483647"},
  };
  for (const auto& c : cases) {
    result = create_onnx_session(model, c.inference);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().alternate(), c.message);
  }
  EXPECT_EQ(ort::loaded_runtime(), nullptr);
}

TEST(OnnxSessionTest, InvalidModelFileIsLayeredUnderFailedToLoad) {
  OCR_REQUIRE_RUNTIME();
  TempDir dir;
  const auto bogus = dir / "bogus.onnx";
  testing::write_file(bogus, "this is not a model");
  auto result = create_onnx_session(bogus, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().plain(), "failed to load ONNX model " + bogus.string());
  // The outer layer names the file and the inner one holds the runtime's own message. That wording
  // belongs to the runtime, so it is only required not to be empty.
  ASSERT_EQ(result.error().chain().size(), 2u);
  EXPECT_EQ(result.error().chain()[1].kind, OcrError::Kind::Runtime);
  EXPECT_FALSE(result.error().chain()[1].text.empty());
}

TEST(OnnxSessionTest, DescribesInputsAndOutputsInIndexOrder) {
  OCR_REQUIRE_RUNTIME();
  struct Case {
    std::string model;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
  };
  // List positions are the model's own indices. The order matters beyond display, because a run
  // hands back the output at index 0.
  const Case cases[] = {
      {"identity", {"x"}, {"y"}},
      {"cast_int64", {"x"}, {"y"}},
      {"no_input", {}, {"c"}},
      {"two_outputs", {"x"}, {"first", "second"}},
      {"two_inputs", {"a", "b"}, {"sum"}},
  };
  for (const auto& c : cases) {
    auto session = open(c.model);
    EXPECT_EQ(names(session.inputs()), c.inputs) << c.model;
    EXPECT_EQ(names(session.outputs()), c.outputs) << c.model;
  }
  auto identity = open("identity");
  const auto& type = identity.inputs()[0].type;
  EXPECT_EQ(type.kind, ValueKind::Tensor);
  ASSERT_TRUE(type.tensor);
  EXPECT_EQ(type.tensor->element_type, 1);
  // -1 marks a dimension the model leaves open. An open one may have a name, like N and H here, or
  // none, like the last; the fixed 3 has an empty name too, so an empty name alone does not mean
  // fixed.
  EXPECT_EQ(type.tensor->dims, (std::vector<int64_t>{-1, 3, -1, -1}));
  EXPECT_EQ(type.tensor->symbolic_dims, (std::vector<std::string>{"N", "", "H", ""}));
  auto cast = open("cast_int64");
  EXPECT_EQ(cast.outputs()[0].type.tensor->element_type, static_cast<int32_t>(TensorElementType::Int64));
}

TEST(OnnxSessionTest, AcceptsEveryOptionCombination) {
  OCR_REQUIRE_RUNTIME();
  // Tries all four pairs of the two flags with two threads in each pool.
  for (bool parallel : {false, true}) {
    for (bool arena : {false, true}) {
      auto session = create_onnx_session(test_model("identity"), {2, 2, parallel, arena, ExecutionProvider::Cpu});
      EXPECT_TRUE(session.ok()) << session.error().alternate();
    }
  }
  // The largest count reaches the runtime unchanged; it may refuse it, but
  // never with the validation message. The runtime's refusal comes from a
  // failed allocation of its per-thread state, which AddressSanitizer's
  // allocator ends the process for instead of throwing.
#if !defined(__SANITIZE_ADDRESS__)
  auto big = create_onnx_session(test_model("identity"), {kMaxThreadCount, 1, false, false, ExecutionProvider::Cpu});
  // Both outcomes are accepted; only a refusal by the range check, whose messages start with
  // "inference.", would be wrong, because this count is the upper bound itself.
  if (!big.ok()) {
    EXPECT_EQ(big.error().plain().find("inference."), std::string::npos) << big.error().plain();
  }
#endif
}

TEST(OnnxSessionTest, RealModelsOpenWithTheirNames) {
  OCR_REQUIRE_REAL_MODELS();
  struct Case {
    std::string file;
    std::string output;
    int64_t last_dim;
  };
  // The last output dimension is open (-1) in the first model and fixed in the other two.
  const Case cases[] = {
      {"ch_PP-OCRv4_det_infer.onnx", "sigmoid_0.tmp_0", -1},
      {"ch_ppocr_mobile_v2.0_cls_infer.onnx", "softmax_0.tmp_0", 2},
      {"ch_PP-OCRv4_rec_infer.onnx", "softmax_11.tmp_0", 6625},
  };
  for (const auto& c : cases) {
    auto session = create_onnx_session(testing::real_model(c.file), {});
    ASSERT_TRUE(session.ok()) << session.error().alternate();
    ASSERT_EQ(session->inputs().size(), 1u);
    EXPECT_EQ(session->inputs()[0].name, "x");
    ASSERT_EQ(session->outputs().size(), 1u);
    EXPECT_EQ(session->outputs()[0].name, c.output);
    EXPECT_EQ(session->outputs()[0].type.tensor->dims.back(), c.last_dim);
  }
}

// gtest builds a new fixture object for each test, so every test starts with its own token, and
// cancelling it does not affect the others.
class InferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { OCR_REQUIRE_RUNTIME(); }
  OcrCancelTokenPtr token = make_cancel_token();
};

TEST_F(InferenceTest, IdentityRoundTripCopiesTheFirstOutput) {
  auto session = open("identity");
  // The shape holds 2 * 3 * 2 * 2 = 24 values. Multiples of 0.5 are exact in a float, so the
  // output can be compared for equality.
  F32Array input{{2, 3, 2, 2}, {}};
  for (int i = 0; i < 24; ++i) input.data.push_back(static_cast<float>(i) * 0.5f);
  auto out = run_onnx_inference(session, input, *token);
  ASSERT_TRUE(out.ok()) << out.error().alternate();
  EXPECT_EQ(out->shape, input.shape);
  EXPECT_EQ(out->data, input.data);
  // A handle left behind would let a later cancel() act on a run that is already over.
  EXPECT_EQ(token->active_run(), nullptr);

  // The same session runs again, and a reused output buffer is refilled.
  F32Array reused;
  // The view points into input.data, which must stay alive and unchanged in size until the call
  // returns.
  ASSERT_TRUE(run_onnx_inference_into(session, F32TensorView::contiguous(input.data.data(), {2, 3, 2, 2}), *token,
                                      reused)
                  .ok());
  EXPECT_EQ(reused.data, input.data);
}

TEST_F(InferenceTest, TwoOutputsReturnOnlyTheFirst) {
  auto session = open("two_outputs");
  // No value is zero, so the negated second output could not pass for the first.
  F32Array input{{1, 3, 1, 2}, {1, -2, 3, -4, 5, -6}};
  auto out = run_onnx_inference(session, input, *token);
  ASSERT_TRUE(out.ok()) << out.error().alternate();
  EXPECT_EQ(out->data, input.data);  // "first" is the identity, "second" the negation
}

TEST_F(InferenceTest, ZeroLengthAxisGivesAnEmptyArrayOfThatShape) {
  auto session = open("identity");
  F32TensorView view;
  // With an axis of length 0 there is no element to address, so neither the null pointer nor the
  // odd strides are a problem. The output keeps the full shape, not just an empty buffer.
  view.data = nullptr;
  view.shape = {0, 3, 4, 5};
  view.strides = {7, -1, 99, 3};  // any strides pass with a zero length
  auto out = run_onnx_inference(session, view, *token);
  ASSERT_TRUE(out.ok()) << out.error().alternate();
  EXPECT_EQ(out->shape, (std::vector<std::size_t>{0, 3, 4, 5}));
  EXPECT_TRUE(out->data.empty());
}

TEST_F(InferenceTest, LayoutCheck) {
  auto session = open("identity");
  std::vector<float> buffer(64, 1.0f);
  struct Case {
    std::array<std::size_t, 4> shape;
    std::array<std::ptrdiff_t, 4> strides;
    bool accepted;
  };
  // Strides count elements, not bytes. For shape 1, 3, 2, 2 a packed layout has 1, then 2, then 2
  // * 2 = 4, then 3 * 4 = 12. The first axis has length 1 and is never stepped along, so 999 is as
  // good as 12. The transposed case stores the channels last: the next channel is 1 away and the
  // next column 3.
  const Case cases[] = {
      {{1, 3, 2, 2}, {12, 4, 2, 1}, true},
      {{1, 3, 2, 2}, {999, 4, 2, 1}, true},   // a length-1 axis may have any stride
      {{1, 3, 2, 2}, {12, 4, 2, 2}, false},   // last axis with stride 2
      {{1, 3, 2, 2}, {12, 1, 6, 3}, false},   // transposed
      {{1, 3, 2, 2}, {12, 4, -2, 1}, false},  // negative stride
  };
  for (const auto& c : cases) {
    F32TensorView view{buffer.data(), c.shape, c.strides};
    auto out = run_onnx_inference(session, view, *token);
    EXPECT_EQ(out.ok(), c.accepted);
    if (!out.ok()) {
      EXPECT_EQ(out.error().alternate(),
                "Array has a non-contiguous layout and cannot be used to construct a Tensor");
    }
    // Holds for refused views as well: an early return must not leave a handle in the token.
    EXPECT_EQ(token->active_run(), nullptr);
  }
}

TEST_F(InferenceTest, OutputTypeAndInputCountErrors) {
  F32Array input{{1, 3, 1, 1}, {1, 2, 3}};
  struct Case {
    std::string model;
    std::string message;  // exact, or a prefix when it ends in '('
  };
  // Three ways a valid input can still fail: an output tensor of another element type, a model
  // that takes no input, and an output that is not a tensor at all.
  const Case cases[] = {
      {"cast_int64", "Cannot extract Tensor<f32> from Tensor<i64>"},
      {"no_input", "1 inputs were provided, but the model only accepts 0."},
      {"sequence_output", "Cannot extract a Tensor<f32> from Sequence<Tensor<f32>("},
  };
  for (const auto& c : cases) {
    auto session = open(c.model);
    auto out = run_onnx_inference(session, input, *token);
    ASSERT_FALSE(out.ok()) << c.model;
    const auto& text = out.error().alternate();
    if (c.message.back() == '(') {
      // rfind with position 0 matches only at the start, so this is a prefix test. The text
      // between the bracket and the final '>' is left open.
      EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
      EXPECT_EQ(text.back(), '>') << text;
    } else {
      EXPECT_EQ(text, c.message);
    }
    EXPECT_EQ(token->active_run(), nullptr);
  }
}

TEST_F(InferenceTest, RuntimeFailureCarriesTheRuntimeMessage) {
  auto session = open("identity");
  // The array itself is packed and consistent, so it passes the layout check and the mismatch is
  // found by the runtime.
  F32Array wrong_channels{{1, 2, 1, 1}, {1, 2}};  // the model wants 3 channels
  auto out = run_onnx_inference(session, wrong_channels, *token);
  ASSERT_FALSE(out.ok());
  // The runtime's error is returned as it is, with no context layer, so plain() already shows its
  // message.
  EXPECT_EQ(out.error().chain().size(), 1u);
  EXPECT_EQ(out.error().kind(), OcrError::Kind::Runtime);
  EXPECT_NE(out.error().plain().find("Got invalid dimensions"), std::string::npos) << out.error().plain();
}

TEST_F(InferenceTest, CancelledTokenStopsBeforeAnythingIsMade) {
  auto session = open("identity");
  // Cancelling before the call means the run never starts, and the error is recognised by kind, as
  // for a run stopped midway.
  token->cancel();
  F32Array input{{1, 3, 1, 1}, {1, 2, 3}};
  auto out = run_onnx_inference(session, input, *token);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().is_cancelled());
  EXPECT_EQ(token->active_run(), nullptr);

  // A child token follows its parent.
  auto child = make_cancel_token(token);
  EXPECT_TRUE(child->is_cancelled());
  out = run_onnx_inference(session, input, *child);
  ASSERT_FALSE(out.ok());
  EXPECT_TRUE(out.error().is_cancelled());
}

TEST_F(InferenceTest, CancelDuringARunEndsItWithOcrCancelled) {
  auto session = open("slow");
  constexpr std::size_t side = 256;
  F32Array input{{1, 1, side, side}, std::vector<float>(side * side, 0.01f)};
  // On a loaded machine the cancelling thread may not get to run before the
  // whole run is over; then the run is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Atomics, because both threads use them while the run is in progress. saw_registration tells
    // the test whether cancel() was called; run_over lets the other thread stop waiting for a
    // handle that will not appear again.
    std::atomic<bool> saw_registration{false};
    std::atomic<bool> run_over{false};
    std::thread canceller([&] {
      // Wait for the run to register its run options, then cancel: the
      // runtime is asked to terminate that very run.
      while (!token->active_run()) {
        // Without this exit the loop would spin forever, and the join below would hang, when the
        // run ended unseen.
        if (run_over) return;
        std::this_thread::yield();
      }
      saw_registration = true;
      token->cancel();
    });
    auto out = run_onnx_inference(session, input, *token);
    run_over = true;
    // The join comes before any ASSERT: a failing ASSERT returns from the function, and destroying
    // a thread that is still joinable terminates the process.
    canceller.join();
    // If the flag is unset after the join, cancel() was never called. The token is therefore still
    // usable, and the next attempt can share it.
    if (!saw_registration) continue;
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().is_cancelled()) << out.error().alternate();
    EXPECT_EQ(token->active_run(), nullptr);
    return;
  }
  FAIL() << "the cancelling thread never saw a run in progress";
}

TEST_F(InferenceTest, UnregisterLeavesAnotherCallsHandle) {
  // No real run options are needed, because only the ownership of the handles is tested. Each
  // starts with a use count of 1, held by the local variable.
  auto first = std::make_shared<RunOptionsHandle>(nullptr);
  auto second = std::make_shared<RunOptionsHandle>(nullptr);
  token->register_active_run(first);
  token->register_active_run(second);  // replaces (and releases) the first
  EXPECT_EQ(first.use_count(), 1);
  // The first handle was already replaced, so this must do nothing. A run that ends late therefore
  // cannot remove the handle of a newer run on the same token.
  token->unregister_active_run(first.get());
  EXPECT_EQ(token->active_run(), second);
  token->unregister_active_run(second.get());
  EXPECT_EQ(token->active_run(), nullptr);
  EXPECT_EQ(second.use_count(), 1);

  // A token released while a handle is registered releases that handle.
  auto held = std::make_shared<RunOptionsHandle>(nullptr);
  {
    auto other = make_cancel_token();
    other->register_active_run(held);
    // One reference is the local variable's and one is the token's. Leaving the block destroys the
    // token and drops its share.
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ElementTypeNameTest, NamesEveryKnownType) {
  const std::pair<int, const char*> cases[] = {
      {0, "undefined"}, {1, "f32"}, {2, "u8"},   {3, "i8"},     {4, "u16"},   {5, "i16"},
      {6, "i32"},       {7, "i64"}, {8, "String"}, {9, "bool"}, {10, "f16"},  {11, "f64"},
      {12, "u32"},      {13, "u64"}, {14, "c64"}, {15, "c128"}, {16, "bf16"}, {17, "f8_e4m3fn"},
      {18, "f8_e4m3fnuz"}, {19, "f8_e5m2"}, {20, "f8_e5m2fnuz"}, {21, "u4"}, {22, "i4"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(element_type_name(type), name);
  // A number with no known name yields a text that holds the number, so an error message can still
  // be built from it.
  EXPECT_EQ(element_type_name(40), "element type 40");
}

}  // namespace
}  // namespace ocr_engine

namespace ocr_engine {
namespace {

// Runs before the runtime is loaded in this process (ctest runs every test in
// a process of its own); a library that cannot be loaded is an error of the
// session, and the next use tries again.
TEST(OrtRuntimeLoadTest, UnloadableLibraryIsReportedAndRetried) {
  // In a shared process an earlier test may have loaded the runtime, and then the broken library
  // would not be tried at all.
  if (ort::loaded_runtime() != nullptr) GTEST_SKIP() << "runtime already loaded in this process";
  TempDir dir;
  const auto fake = dir / "libonnxruntime.so.1";
  testing::write_file(fake, "not a shared object");
  // Copied into a string at once, because the pointer from getenv may become invalid when setenv
  // changes the variable.
  const std::string saved = std::getenv("ORT_DYLIB_PATH") ? std::getenv("ORT_DYLIB_PATH") : "";
  setenv("ORT_DYLIB_PATH", fake.c_str(), 1);
  auto session = create_onnx_session(test_model("identity"), {});
  ASSERT_FALSE(session.ok());
  // Only the start is compared: the reason after the colon comes from the system's loader and its
  // wording can vary.
  EXPECT_EQ(session.error().plain().rfind("failed to load ONNX Runtime library " + fake.string() + ": ", 0), 0u)
      << session.error().plain();
  EXPECT_EQ(ort::loaded_runtime(), nullptr);

  setenv("ORT_DYLIB_PATH", saved.c_str(), 1);
  if (!testing::have_runtime()) return;
  // The second attempt in the same process must succeed, which shows that the earlier failure was
  // not remembered. Without a usable runtime the test ends above, after checking the failure
  // alone.
  session = create_onnx_session(test_model("identity"), {});
  EXPECT_TRUE(session.ok()) << session.error().alternate();
  EXPECT_NE(ort::loaded_runtime(), nullptr);
}

}  // namespace
}  // namespace ocr_engine

namespace ocr_engine {
namespace {

// A relative library name is looked for beside the executable first.
TEST(OrtRuntimeLoadTest, RelativeNameIsFoundBesideTheExecutable) {
  OCR_REQUIRE_RUNTIME();
  if (ort::loaded_runtime() != nullptr) GTEST_SKIP() << "runtime already loaded in this process";
  // On Linux this link points at the running executable, whose directory may differ from the
  // working directory.
  const auto exe_dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // The process id keeps test processes that run at the same time from creating the same link.
  const std::string name = "ocr-engine-test-runtime-" + std::to_string(getpid()) + ".so";
  const auto beside = exe_dir / name;
  // The target is made absolute because a relative link target is resolved from the link's own
  // directory, not from the working directory.
  std::filesystem::create_symlink(std::filesystem::absolute(std::getenv("ORT_DYLIB_PATH")), beside);
  const std::string saved = std::getenv("ORT_DYLIB_PATH");
  setenv("ORT_DYLIB_PATH", name.c_str(), 1);  // not on any library search path
  auto session = create_onnx_session(test_model("identity"), {});
  // The variable and the link are put back before the result is checked, so they are restored even
  // when loading failed. Removing the link does not disturb a library that is already loaded.
  setenv("ORT_DYLIB_PATH", saved.c_str(), 1);
  std::filesystem::remove(beside);
  EXPECT_TRUE(session.ok()) << session.error().alternate();
}

}  // namespace
}  // namespace ocr_engine
