// Loading a model folder: what a broken folder, a pickled-only folder or a
// truncated or corrupt safetensors file gives (a clear EmbeddingError, never
// a crash).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/enrich/embedding_test_support.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/safetensors_reader.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::enrich::embedding {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;
namespace fs = std::filesystem;

// Writes `bytes` exactly as given and replaces any earlier file. The temporary stream closes at
// the end of the statement, so the file is complete before the next load opens it.
void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header length followed by `header` and `data`.
std::string safetensors_bytes(const std::string& header, const std::string& data) {
  // Emits header.size() as eight little-endian bytes, lowest byte first. For example, a 64-byte
  // header gives 0x40 followed by seven zero bytes.
  std::string out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<char>((header.size() >> (8 * i)) & 0xFF));
  }
  return out + header + data;
}

// One damaged-folder case. `damage` edits a fresh copy of the tiny model in place, and `message`
// is a substring the thrown EmbeddingError must contain.
struct BrokenFolder {
  std::string name;
  std::function<void(const fs::path&)> damage;
  std::string message;
};

TEST(SentenceEncoderLoad, NamesWhatIsWrongWithTheFolder) {
  const BrokenFolder cases[] = {
      {"missing vocabulary", [](const fs::path& m) { fs::remove(m / "vocab.txt"); },
       "missing file: "},
      {"pickled weights only",
       [](const fs::path& m) { fs::rename(m / "model.safetensors", m / "pytorch_model.bin"); },
       "refusing pickled weights"},
      {"no weights at all", [](const fs::path& m) { fs::remove(m / "model.safetensors"); },
       "model.safetensors"},
      {"truncated weights",
       [](const fs::path& m) { fs::resize_file(m / "model.safetensors", 60000); },
       "truncated safetensors file"},
      {"file shorter than its length field",
       [](const fs::path& m) { fs::resize_file(m / "model.safetensors", 5); }, "no header"},
      {"header longer than the file",
       [](const fs::path& m) {
         // The length field claims 64 header bytes, but only 40 bytes are kept: the 8-byte field
         // plus 32 header bytes. The field therefore promises more than the file holds.
         write(m / "model.safetensors", safetensors_bytes(std::string(64, ' '), "").substr(0, 40));
       },
       "truncated or corrupt safetensors file"},
      {"header that is not JSON",
       [](const fs::path& m) {
         // The length field matches this header exactly, but the header stops in the middle of an
         // array, so it is not valid JSON.
         write(m / "model.safetensors", safetensors_bytes("{\"a\": [1,", ""));
       },
       "corrupt safetensors header"},
      {"tensor bytes disagreeing with the shape",
       [](const fs::path& m) {
         // Offsets [0, 8] cover all 8 data bytes. Shape [3] of 4-byte F32 needs 3 × 4 = 12 bytes,
         // and the reader must notice the gap.
         write(m / "model.safetensors",
               safetensors_bytes(R"({"x": {"dtype": "F32", "shape": [3], "data_offsets": [0, 8]}})",
                                 std::string(8, '\0')));
       },
       "tensor x holds 8 bytes, its shape [3] of F32 needs 12"},
      {"wrong tensor shape",
       [](const fs::path& m) {
         testing::reshape_tensor(m / "model.safetensors",
                                 "encoder.layer.1.attention.self.key.weight", {32, 31});
       },
       "tensor encoder.layer.1.attention.self.key.weight has shape [32, 31], expected [32, 32]"},
      {"missing tensor",
       [](const fs::path& m) {
         // The name is swapped in the raw bytes for one of equal length ("encoder" and "decoder"
         // are both 7 characters). The length field and every offset stay correct, and only the
         // lookup by name fails.
         testing::reshape_tensor(m / "model.safetensors", "encoder.layer.1.output.dense.bias",
                                 {32});
         auto bytes = read(m / "model.safetensors");
         const auto at = bytes.find("encoder.layer.1.output.dense.bias");
         bytes.replace(at, 7, "decoder");  // same length: the header stays valid
         write(m / "model.safetensors", bytes);
       },
       "missing tensor encoder.layer.1.output.dense.bias"},
      {"another architecture",
       [](const fs::path& m) {
         auto config = read(m / "config.json");
         // Replaces the first "\"bert\"" (6 characters, quotes included) and leaves the rest of
         // config.json as it was.
         config.replace(config.find("\"bert\""), 6, "\"mpnet\"");
         write(m / "config.json", config);
       },
       "unsupported model_type \"mpnet\""},
      {"a module this engine does not run",
       [](const fs::path& m) {
         // The Transformer entry stays valid; only the second entry names a module type the loader
         // refuses.
         write(m / "modules.json",
               R"([{"path": "", "type": "sentence_transformers.models.Transformer"},)"
               R"( {"path": "2_Dense", "type": "sentence_transformers.models.Dense"}])");
       },
       "unsupported module \"sentence_transformers.models.Dense\""},
      {"a module path out of the folder",
       [](const fs::path& m) {
         // A module path that climbs out of the model folder with ".." must be refused.
         write(m / "modules.json",
               R"([{"path": "", "type": "sentence_transformers.models.Transformer"},)"
               R"( {"path": "../elsewhere", "type": "sentence_transformers.models.Pooling"}])");
       },
       "unsafe module path \"../elsewhere\""},
      {"pooling of another width",
       [](const fs::path& m) {
         auto config = read(m / "1_Pooling" / "config.json");
         // Changes the first "32" in the pooling config. The expected message shows this is its
         // word_embedding_dimension, which must match hidden_size.
         config.replace(config.find("32"), 2, "48");
         write(m / "1_Pooling" / "config.json", config);
       },
       "word_embedding_dimension 48 differs from the encoder's hidden_size 32"},
      {"a vocabulary larger than the embedding table",
       [](const fs::path& m) {
         // Appends 400 extra lines to vocab.txt so that its entries outnumber config.json's
         // vocab_size.
         std::ofstream(m / "vocab.txt", std::ios::app) << std::string(400, '\n');
       },
       "config.json's vocab_size is"},
  };
  // Every case starts from its own intact copy in its own TempDir, so each load sees exactly one
  // defect. SCOPED_TRACE tags any failure with the case name.
  for (const BrokenFolder& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path model = dir.path() / "model";
    testing::copy_model("tiny_model", model);
    c.damage(model);
    // The loaded encoder is discarded; only the type and message of the exception matter.
    EXPECT_THAT([&] { (void)SentenceEncoder::load(model); },
                ThrowsMessage<EmbeddingError>(HasSubstr(c.message)));
  }
}

TEST(SentenceEncoderLoad, ReadsLimitsWrittenAsFloatsOrHugeIntegers) {
  testing::TempDir dir;
  const fs::path model = dir.path() / "model";
  testing::copy_model("tiny_model", model);
  // With sentence_bert_config.json removed, the sequence limit comes from tokenizer_config.json.
  // With that file present, the limit is 32, as the plain-folder test shows.
  fs::remove(model / "sentence_bert_config.json");
  write(model / "tokenizer_config.json", R"({"do_lower_case": true, "model_max_length": 20.0})");
  // A limit written as the float 20.0 is still read as the whole number 20.
  EXPECT_EQ(SentenceEncoder::load(model)->max_seq_length(), 20u);
  write(model / "tokenizer_config.json",
        R"({"do_lower_case": true, "model_max_length": 1000000000000000019884624838656})");
  EXPECT_EQ(SentenceEncoder::load(model)->max_seq_length(), 64u);  // max_position_embeddings
  // A string is refused instead of being taken as true.
  write(model / "tokenizer_config.json", R"({"do_lower_case": "yes"})");
  EXPECT_THAT([&] { (void)SentenceEncoder::load(model); },
              ThrowsMessage<EmbeddingError>(HasSubstr("\"do_lower_case\" must be true or false")));
}

TEST(SentenceEncoderLoad, RefusesAFolderThatDoesNotExist) {
  EXPECT_THAT(
      [] { (void)SentenceEncoder::load("/nonexistent/model"); },
      ThrowsMessage<EmbeddingError>(HasSubstr("model folder not found: /nonexistent/model")));
}

// The reference vector comes from the full sentence-transformers folder. With the module list,
// pooling config and tokenizer files gone, the plain BERT folder must give an identical vector, so
// mean pooling is what the loader falls back to.
TEST(SentenceEncoderLoad, LoadsAPlainBertFolderWithMeanPooling) {
  testing::TempDir dir;
  const fs::path model = dir.path() / "model";
  testing::copy_model("tiny_model", model);
  const auto reference = SentenceEncoder::load(model)->encode_one("a dog", Normalize::yes);
  fs::remove(model / "modules.json");
  fs::remove_all(model / "1_Pooling");
  fs::remove(model / "tokenizer_config.json");
  fs::remove(model / "special_tokens_map.json");
  const auto plain = SentenceEncoder::load(model);
  EXPECT_EQ(plain->encode_one("a dog", Normalize::yes), reference);
  EXPECT_EQ(plain->max_seq_length(), 32u);  // sentence_bert_config.json still there
}

// Every byte of the length field and the header, overwritten in turn:
// opening and reading every tensor either works or fails with an
// EmbeddingError, never otherwise.
TEST(SafetensorsReader, CorruptHeaderBytesFailCleanly) {
  testing::TempDir dir;
  // Three tensors lie end to end after a metadata entry: w is 2×3 F32 = 24 bytes, h is 4 F16 = 8
  // bytes and i is 1×2 I64 = 16 bytes, 48 bytes in all.
  const std::string original = safetensors_bytes(
      R"({"__metadata__": {"format": "pt"}, "w": {"dtype": "F32", "shape": [2, 3], "data_offsets": [0, 24]},)"
      R"( "h": {"dtype": "F16", "shape": [4], "data_offsets": [24, 32]},)"
      R"( "i": {"dtype": "I64", "shape": [1, 2], "data_offsets": [32, 48]}})",
      std::string(48, '\x01'));
  // header_end is 8 plus the header length, so the loop changes the length field and every header
  // byte but never the tensor data.
  const std::size_t header_end = original.size() - 48;
  int failures = 0;
  for (std::size_t at = 0; at < header_end; ++at) {
    // Each position gets four values in turn: a NUL, a digit, a quote and 0xFF.
    for (char value : {'\0', '9', '"', '\xff'}) {
      std::string bytes = original;
      bytes[at] = value;
      write(dir.path() / "w.safetensors", bytes);
      try {
        SafetensorsReader reader(dir.path() / "w.safetensors");
        // A changed byte may still give a readable header, so every listed tensor is read as well.
        // This lets a bad shape or offset surface too.
        for (const std::string& name : reader.names()) {
          (void)reader.read_f32(name);  // the I64 tensor fails as unreadable
        }
      } catch (const EmbeddingError&) {
        ++failures;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "byte " << at << " = " << int(value) << ": " << e.what();
      }
    }
  }
  // Four values over every header byte give the number of attempts; this threshold requires most
  // of them to end in an EmbeddingError.
  EXPECT_GT(failures, 500);  // most changes break the header
}

TEST(SafetensorsReader, WidensHalfAndBrainFloats) {
  testing::TempDir dir;
  // 1.0, -2.0, 0.5 as F16 and as BF16; a half subnormal (2^-24).
  const std::string half("\x00\x3c\x00\xc0\x00\x38\x01\x00", 8);
  const std::string brain("\x80\x3f\x00\xc0\x00\x3f", 6);
  write(dir.path() / "w.safetensors",
        safetensors_bytes(R"({"h": {"dtype": "F16", "shape": [4], "data_offsets": [0, 8]},)"
                          R"( "b": {"dtype": "BF16", "shape": [3], "data_offsets": [8, 14]},)"
                          R"( "__metadata__": {"format": "pt"}})",
                          half + brain));
  SafetensorsReader reader(dir.path() / "w.safetensors");
  // Passing {4} also checks that the stored shape matches before the values are widened to float.
  EXPECT_THAT(reader.read_f32("h", {4}), ::testing::ElementsAre(1.0f, -2.0f, 0.5f, 0x1p-24f));
  EXPECT_THAT(reader.read_f32("b"), ::testing::ElementsAre(1.0f, -2.0f, 0.5f));
  // names() lists tensors in sorted order ("b" before "h") whatever their order in the header, and
  // "__metadata__" is not among them.
  EXPECT_THAT(reader.names(), ::testing::ElementsAre("b", "h"));
}

}  // namespace
}  // namespace lorvane::enrich::embedding
