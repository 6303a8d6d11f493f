/*
 * Turns a model folder's modules.json into the transformer and pooling subfolders to load, and
 * reads the transformer's sentence_bert_config.json. layout_from_modules walks the modules in
 * order, accepting one Transformer, then at most one Pooling and any Normalize; each path it takes
 * goes through checked_path and so through is_safe_relative_path, and join_relative later applies
 * such a path to a folder.
 */
#include "worker/enrich/embedding/model_layout.hpp"

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_files.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Stripped so that the fully qualified class name and the bare name such as "Pooling" both match.
constexpr std::string_view k_type_prefix = "sentence_transformers.models.";

std::string checked_path(const JsonValue& module, const std::string& file) {
  const std::string path = json_string(module, "path", "", file);
  if (!is_safe_relative_path(path)) {
    throw EmbeddingError(file + ": unsafe module path \"" + path + "\"");
  }
  return path;
}

}  // namespace

// An empty path means the folder itself and is allowed.
bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) {
    return true;
  }
  if (path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::size_t pos = 0;
  // Splits on '/' and checks each part; the <= lets a trailing slash yield a final empty part, so
  // "a/" and "a//b" are refused, while "a/b" checks "a", then "b", and ends with pos at 4.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") {
      return false;
    }
    pos = end + 1;
  }
  return true;
}

std::filesystem::path join_relative(const std::filesystem::path& folder,
                                    std::string_view relative) {
  // Appending "" with / would add a trailing separator, so the empty path returns the folder
  // unchanged.
  return relative.empty() ? folder : folder / std::filesystem::path(relative);
}

ModelLayout layout_from_modules(const JsonValue& modules, std::string_view file_name) {
  const std::string file(file_name);
  if (!modules.is_array()) {
    throw EmbeddingError(file + ": not a JSON array of modules");
  }
  ModelLayout layout;
  bool have_transformer = false;
  for (const JsonValue& module : modules.as_array()) {
    if (!module.is_object()) {
      throw EmbeddingError(file + ": a module is not a JSON object");
    }
    std::string type = json_string(module, "type", "", file);
    if (type.starts_with(k_type_prefix)) {
      type = type.substr(k_type_prefix.size());
    }
    if (type == "Transformer") {
      if (have_transformer) {
        throw EmbeddingError(file + ": more than one Transformer module");
      }
      layout.transformer_path = checked_path(module, file);
      have_transformer = true;
    } else if (type == "Pooling" && have_transformer && !layout.pooling_path) {
      layout.pooling_path = checked_path(module, file);
    } else if (type == "Normalize" && have_transformer) {
      // Vectors are always normalised for the caption embedding.
    } else {
      // The message repeats the type as written, prefix included.
      throw EmbeddingError(
          file + ": unsupported module \"" + json_string(module, "type", "", file) +
          "\" (this engine runs Transformer, Pooling and Normalize, in that order)");
    }
  }
  if (!have_transformer) {
    throw EmbeddingError(file + ": no Transformer module");
  }
  return layout;
}

ModelLayout read_model_layout(const std::filesystem::path& folder) {
  const auto path = folder / "modules.json";
  if (auto modules = read_optional_json_file(path)) {
    return layout_from_modules(*modules, path.string());
  }
  return ModelLayout{};
}

SentenceBertConfig read_sentence_bert_config(const std::filesystem::path& folder) {
  const auto path = folder / "sentence_bert_config.json";
  SentenceBertConfig config;
  if (auto doc = read_optional_json_file(path)) {
    const std::string file = path.string();
    if (!doc->is_object()) {
      throw EmbeddingError(file + ": not a JSON object");
    }
    // Checked by hand so an absent or null value leaves max_seq_length empty; the 0 fallback is
    // never used.
    if (const JsonValue* v = doc->find("max_seq_length"); v != nullptr && !v->is_null()) {
      config.max_seq_length = json_int(*doc, "max_seq_length", 0, file);
    }
    config.do_lower_case = json_bool(*doc, "do_lower_case", false, file);
  }
  return config;
}

}  // namespace lorvane::enrich::embedding
