/*
 * Checks how a recognition dictionary becomes a label list and how a configuration becomes an
 * engine with up to three stages. The dictionary tests write raw bytes to a temporary file and
 * compare the labels or the error text. The engine tests start from one complete configuration,
 * spoil a single path or value, and compare the error chain from the outermost message to the
 * cause. Successful builds are checked for the values that reach each stage and for stages left
 * out by the switches. Configuration checks come before the tests that need the ONNX Runtime,
 * because one of them expects it not to be loaded yet.
 */
#include "ocr_engine/engine.h"

#include <gtest/gtest.h>

#include "ocr_engine/ort_runtime.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine {
namespace {

using testing::TempDir;
using testing::write_file;

// Builds a complete configuration with all three stages on; only the four paths vary, and none is
// opened here. Tests change single fields afterwards, so everything else has to stay valid or they
// would fail for the wrong reason.
OcrConfig config_with(const std::filesystem::path& det, const std::filesystem::path& cls,
                      const std::filesystem::path& rec, const std::filesystem::path& dict) {
  OcrConfig c;
  // The switches are in the order detection, classification, recognition.
  c.pipeline = {true, true, true};
  c.text_score = 0.5f;
  c.min_side_len = 30;
  c.max_side_len = 4096;
  c.min_height = 30;
  c.width_height_ratio = 8.0f;
  // The initialisers are positional and many neighbours have the same type, so a swapped pair
  // would still compile. StagesFollowTheSwitches looks for 1000, 1.6 and 3 again in the finished
  // detection stage.
  c.det = DetConfig{det, 736, LimitType::ShortSide, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, 0.3f, 0.5f, 1000, 1.6f, 3};
  c.cls = ClsConfig{cls, {3, 48, 192}, 6, 0.9f, {"0", "180"}};
  c.rec = RecConfig{rec, dict, {3, 48, 320}, 6};
  return c;
}

// Writes the bytes to a file and loads them back as labels. A failed load is recorded with EXPECT,
// since the fatal ASSERT macros cannot be used in a function that returns a value; the empty list
// returned then matches no row, as even the shortest valid result has "blank" and " " in it.
std::vector<std::string> labels_of(const std::string& bytes) {
  TempDir dir;
  write_file(dir / "dict.txt", bytes);
  auto labels = load_rec_labels(dir / "dict.txt");
  EXPECT_TRUE(labels.ok()) << labels.error().alternate();
  return labels.ok() ? *labels : std::vector<std::string>{};
}

TEST(LoadRecLabelsTest, ByteCases) {
  using L = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    L labels;
  };
  const Case cases[] = {
      {"two lines", "x\ny\n", {"blank", "x", "y", " "}},
      {"crlf", "x\r\ny\r\n", {"blank", "x", "y", " "}},
      {"no final line feed", "x\ny", {"blank", "x", "y", " "}},
      {"trailing white space, empty line, leading space", "x \t\n\n y\n", {"blank", "x", "", " y", " "}},
      {"white-space-only line", "a\n \t\u3000\nb", {"blank", "a", "", "b", " "}},
      {"carriage returns without line feed", "a\rb\r", {"blank", "a\rb", " "}},
      {"lone carriage return inside a line", "a\rb\nc", {"blank", "a\rb", "c", " "}},
      {"byte-order mark stays", "\xef\xbb\xbfx\ny\n", {"blank", "\xef\xbb\xbfx", "y", " "}},
      {"leading blank lines", "\n\nx", {"blank", "", "", "x", " "}},
  };
  for (const auto& c : cases) EXPECT_EQ(labels_of(c.bytes), c.labels) << c.name;
}

TEST(LoadRecLabelsTest, FailuresRenderPlainAndAlternate) {
  TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::optional<std::string> bytes;  // none: leave the file absent
    std::string plain;
    std::string alternate;
    // A plain function pointer is enough: make_folder captures nothing and converts to one, and
    // make_unreadable_file is an ordinary function. Rows that leave it out get null.
    void (*make)(const std::filesystem::path&) = nullptr;  // makes something else at the path
  };
  const auto missing = dir / "missing.txt";
  const auto bad = dir / "bad.txt";
  const auto empty = dir / "empty.txt";
  const auto blank = dir / "blank.txt";
  const auto folder = dir / "folder.txt";
  const auto unreadable = dir / "unreadable.txt";
  auto make_folder = [](const std::filesystem::path& path) { std::filesystem::create_directory(path); };
  // Read failures have two layers, so the alternate text adds a cause. An empty dictionary has no
  // cause below it, and both forms are the same. A file of nothing but white space counts as
  // empty, although blank lines are kept as labels once some line has text.
  const Case cases[] = {
      {"missing", missing, std::nullopt, "failed to read recognition dictionary " + missing.string(),
       "failed to read recognition dictionary " + missing.string() + ": No such file or directory"},
      {"not utf-8", bad, std::string("ok\n\xff\xfe\n"), "failed to read recognition dictionary " + bad.string(),
       "failed to read recognition dictionary " + bad.string() + ": stream did not contain valid UTF-8"},
      {"empty", empty, std::string(""), "recognition dictionary " + empty.string() + " is empty",
       "recognition dictionary " + empty.string() + " is empty"},
      {"white space only", blank, std::string("\n \r\n\t\u3000\n"),
       "recognition dictionary " + blank.string() + " is empty",
       "recognition dictionary " + blank.string() + " is empty"},
      {"a folder", folder, std::nullopt, "failed to read recognition dictionary " + folder.string(),
       "failed to read recognition dictionary " + folder.string() + ": Is a directory", make_folder},
      {"opens but cannot be read", unreadable, std::nullopt,
       "failed to read recognition dictionary " + unreadable.string(),
       "failed to read recognition dictionary " + unreadable.string() + ": Input/output error",
       testing::make_unreadable_file},
  };
  // The file or folder has to be put in place before loading; a row with neither bytes nor a maker
  // tests the absent path.
  for (const auto& c : cases) {
    if (c.bytes) write_file(c.path, *c.bytes);
    if (c.make) c.make(c.path);
    auto labels = load_rec_labels(c.path);
    ASSERT_FALSE(labels.ok()) << c.name;
    EXPECT_EQ(labels.error().plain(), c.plain) << c.name;
    EXPECT_EQ(labels.error().alternate(), c.alternate) << c.name;
  }
}

TEST(LoadRecLabelsTest, RealDictionary) {
  const auto dict = testing::real_model("ppocr_keys_v1.txt");
  if (!std::filesystem::exists(dict)) GTEST_SKIP() << "PP-OCRv4 dictionary not installed";
  auto labels = load_rec_labels(dict);
  ASSERT_TRUE(labels.ok()) << labels.error().alternate();
  // 6623 entries from the file plus the two added labels.
  ASSERT_EQ(labels->size(), 6625u);
  EXPECT_EQ(labels->front(), "blank");
  EXPECT_EQ(labels->back(), " ");
  // The first line of the file lands at index 1, behind "blank".
  EXPECT_EQ((*labels)[1], "'");
}

// None of the paths under /none exists, so an error about the configuration, and not about a
// missing file, shows that validation runs before any file is opened.
TEST(BuildOcrEngineTest, InvalidConfigTouchesNoFile) {
  auto config = config_with("/none/det.onnx", "/none/cls.onnx", "/none/rec.onnx", "/none/dict.txt");
  // Makes a single element invalid; the message has to name it by section, field and index.
  config.det->std[1] = 0.0f;
  auto engine = build_ocr_engine(config);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().plain(), "invalid OCR config");
  EXPECT_EQ(engine.error().alternate(), "invalid OCR config: det.std[1] must not be 0");

  config = config_with("/none/det.onnx", "", "", "");
  config.pipeline = {true, false, false};
  // The section is removed while its switch stays on. With the other two stages off, this
  // contradiction is the only thing to report.
  config.det.reset();
  engine = build_ocr_engine(config);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().alternate(), "invalid OCR config: pipeline.use_det is true but [det] config is missing");
  // Both rejected builds must have stopped before loading the runtime. This needs a process in
  // which no earlier test has loaded it, so tests that open models belong after this one.
  EXPECT_EQ(ort::loaded_runtime(), nullptr);
}

// Supplies one good model, a file that is no model, a path that does not exist and a two-line
// dictionary. Each case combines them so that exactly one input is bad.
class BuildWithModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OCR_REQUIRE_RUNTIME();
    write_file(dict, "a\nb\n");
    write_file(bogus, "not a model");
  }
  // Declared first because the paths below are built from it, and members are initialised in the
  // order of declaration.
  TempDir dir;
  // The same small model serves all three stages, as building a stage only has to load it.
  std::filesystem::path good = testing::test_model("identity");
  std::filesystem::path dict = dir / "dict.txt";
  std::filesystem::path bogus = dir / "bogus.onnx";
  // Never created; only its name is used.
  std::filesystem::path missing = dir / "missing.onnx";
};

TEST_F(BuildWithModelsTest, LayeredErrorsOfEachStage) {
  const std::string not_found = "; check the config model path or prepare the model cache";
  struct Case {
    const char* name;
    OcrConfig config;
    std::vector<std::string> chain;  // outermost first; "*" matches any runtime text
  };
  const std::string m = missing.string();
  const std::string b = bogus.string();
  const auto bad_dict = dir / "bad.txt";
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is
  // invalid.
  write_file(bad_dict, "\xc3\x28");
  const auto empty_dict = dir / "empty.txt";
  write_file(empty_dict, " \n");
  const auto absent_dict = dir / "absent.txt";
  // In each row the stages before the bad one get good inputs, so the outermost message must name
  // the stage meant. A missing file gives three layers; a file that is no model gives four, the
  // last being the runtime's own words. Both dictionary problems and model problems of recognition
  // appear under the same stage message.
  const Case cases[] = {
      {"det missing", config_with(missing, good, good, dict),
       {"failed to initialize detection stage", "failed to load detection model " + m,
        "ONNX model file not found at " + m + not_found}},
      {"det not a model", config_with(bogus, good, good, dict),
       {"failed to initialize detection stage", "failed to load detection model " + b, "failed to load ONNX model " + b,
        "*"}},
      {"det is a folder", config_with(dir.path(), good, good, dict),
       {"failed to initialize detection stage", "failed to load detection model " + dir.path().string(),
        "ONNX model path is not a file: " + dir.path().string()}},
      {"cls missing", config_with(good, missing, good, dict),
       {"failed to initialize classification stage", "failed to load classification model " + m,
        "ONNX model file not found at " + m + not_found}},
      {"cls not a model", config_with(good, bogus, good, dict),
       {"failed to initialize classification stage", "failed to load classification model " + b,
        "failed to load ONNX model " + b, "*"}},
      {"rec missing", config_with(good, good, missing, dict),
       {"failed to initialize recognition stage", "failed to load recognition model " + m,
        "ONNX model file not found at " + m + not_found}},
      {"rec not a model", config_with(good, good, bogus, dict),
       {"failed to initialize recognition stage", "failed to load recognition model " + b,
        "failed to load ONNX model " + b, "*"}},
      {"dictionary missing", config_with(good, good, good, absent_dict),
       {"failed to initialize recognition stage", "failed to read recognition dictionary " + absent_dict.string(),
        "No such file or directory"}},
      {"dictionary not utf-8", config_with(good, good, good, bad_dict),
       {"failed to initialize recognition stage", "failed to read recognition dictionary " + bad_dict.string(),
        "stream did not contain valid UTF-8"}},
      {"dictionary blank", config_with(good, good, good, empty_dict),
       {"failed to initialize recognition stage", "recognition dictionary " + empty_dict.string() + " is empty"}},
  };
  for (const auto& c : cases) {
    auto engine = build_ocr_engine(c.config);
    ASSERT_FALSE(engine.ok()) << c.name;
    const auto& chain = engine.error().chain();
    // Fatal on purpose: the loop below indexes the expected list by the actual chain's positions.
    ASSERT_EQ(chain.size(), c.chain.size()) << c.name << ": " << engine.error().alternate();
    std::string alternate;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (c.chain[i] != "*") {
        EXPECT_EQ(chain[i].text, c.chain[i]) << c.name;
      }
      // Joined from the actual texts and not the expected ones, so the check of alternate() also
      // works for rows where "*" stands for a text that is not known beforehand.
      alternate += (i ? ": " : "") + chain[i].text;
    }
    EXPECT_EQ(engine.error().plain(), c.chain.front()) << c.name;
    EXPECT_EQ(engine.error().alternate(), alternate) << c.name;
  }
}

TEST_F(BuildWithModelsTest, StagesFollowTheSwitches) {
  auto config = config_with(good, good, good, dict);
  auto engine = build_ocr_engine(config);
  ASSERT_TRUE(engine.ok()) << engine.error().alternate();
  ASSERT_TRUE(engine->det && engine->cls && engine->rec);
  // The file "a\nb\n" written in SetUp with the two added labels around it.
  EXPECT_EQ(engine->rec->labels, (std::vector<std::string>{"blank", "a", "b", " "}));
  EXPECT_EQ(engine->cls->config.labels, (std::vector<std::string>{"0", "180"}));
  EXPECT_EQ(engine->det->post.max_candidates, 1000u);
  EXPECT_FLOAT_EQ(engine->det->post.unclip_ratio, 1.6f);
  EXPECT_EQ(engine->det->post.min_size, 3u);
  EXPECT_EQ(engine->det->config.model_path, good);
  EXPECT_EQ(engine->det->session.inputs()[0].name, "x");

  // A section of a disabled stage is kept in the config but never opened.
  config = config_with(missing, missing, good, dict);
  // Only recognition stays on. The other two sections point at a file that does not exist, so
  // opening either would make the build fail.
  config.pipeline = {false, false, true};
  engine = build_ocr_engine(config);
  ASSERT_TRUE(engine.ok()) << engine.error().alternate();
  EXPECT_FALSE(engine->det);
  EXPECT_FALSE(engine->cls);
  EXPECT_TRUE(engine->rec);
  // Checked before the section is dereferenced below. The engine keeps the configuration as given,
  // including parts that no stage uses.
  ASSERT_TRUE(engine->config.det);
  EXPECT_EQ(engine->config.det->model_path, missing);
}

TEST(BuildOcrEngineRealTest, RealModelsBuildAllThreeStages) {
  // These models are large and not present everywhere, so this guard comes before any of their
  // paths is used.
  OCR_REQUIRE_REAL_MODELS();
  auto engine = build_ocr_engine(config_with(testing::real_model("ch_PP-OCRv4_det_infer.onnx"),
                                             testing::real_model("ch_ppocr_mobile_v2.0_cls_infer.onnx"),
                                             testing::real_model("ch_PP-OCRv4_rec_infer.onnx"),
                                             testing::real_model("ppocr_keys_v1.txt")));
  ASSERT_TRUE(engine.ok()) << engine.error().alternate();
  // Fatal because the check below reads the recognition stage: the last output dimension is the
  // number of classes, and a label list of another length would shift or lose characters.
  ASSERT_TRUE(engine->rec);
  // The recogniser's classes and the label list agree for these models.
  EXPECT_EQ(engine->rec->session.outputs()[0].type.tensor->dims.back(),
            static_cast<int64_t>(engine->rec->labels.size()));

  // A real detection run on a blank page gives a probability map of its size.
  F32Array page{{1, 3, 64, 96}, std::vector<float>(3 * 64 * 96, 1.0f)};
  // The inference call takes a token by reference; this one is not cancelled, so the run goes to
  // its end.
  auto token = make_cancel_token();
  auto map = run_onnx_inference(engine->det->session, page, *token);
  ASSERT_TRUE(map.ok()) << map.error().alternate();
  // The three input channels become one, while height 64 and width 96 stay, so each map value
  // belongs to one pixel.
  EXPECT_EQ(map->shape, (std::vector<std::size_t>{1, 1, 64, 96}));
}

}  // namespace
}  // namespace ocr_engine
