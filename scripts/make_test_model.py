#!/usr/bin/python3
"""Writes the tiny sentence-embedding models under tests/enrich/data/ and the
reference vectors the C++ engine is checked against.

Run with the system Python (it needs Debian's python3-numpy):

    /usr/bin/python3 scripts/make_test_model.py

Everything is derived from fixed seeds, so running it again writes the same
bytes. The reference side is an independent implementation of the BERT
tokenizer (BasicTokenizer + WordPiece, built on Python's unicodedata) and of
the BERT encoder with pooling (numpy, float64 arithmetic on the stored
float32 / float16 weights). The C++ tests read the JSON it writes, so they
need no Python.

Models:
  tiny_model         uncased, accents stripped, CJK padding, mean pooling,
                     float32 weights, transformer files at the folder root,
                     max_seq_length 32 from sentence_bert_config.json.
  tiny_model_cased   cased with explicit accent stripping, no CJK padding,
                     CLS + max pooling (concatenated), float16 weights with a
                     "bert." name prefix, transformer under 0_Transformer/,
                     max_seq_length from the tokenizer's model_max_length.
"""

import json
import math
import os
import struct
import unicodedata

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "enrich", "data")

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]

COMMON_WORDS = """
the a an of on in at with and or is are was to for by from over under near
dog cat bird horse car bus bicycle tree house street road beach sea sky sun
sunset mountain river lake city park man woman child people group table chair
red blue green yellow black white small large old young two three photo image
picture view sitting standing running walking play jump wow what this that it
cafe au lait naive resume ecole strasse istanbul caption score super
""".split()

PIECES = """
##s ##es ##ed ##ing ##er ##ly ##ful ##ness ##ation ##al ##ca ##li ##fra
##gi ##lis ##tic ##ex ##pi ##do ##cious
""".split()

CJK = list("猫狗日本人山水一只在的上")

CASED_WORDS = """
The A Dog Cat Cafe Café École ECOLE Strasse Straße Istanbul İstanbul Sunset
""".split()


def build_vocab(cased):
    vocab = list(SPECIALS)
    vocab += [chr(c) for c in range(33, 127) if not chr(c).isalnum()]
    vocab += [str(d) for d in range(10)]
    vocab += [chr(c) for c in range(ord("a"), ord("z") + 1)]
    vocab += ["##" + chr(c) for c in range(ord("a"), ord("z") + 1)]
    vocab += COMMON_WORDS + PIECES + CJK + ["。", "，"]
    if cased:
        vocab += [chr(c) for c in range(ord("A"), ord("Z") + 1)]
        vocab += CASED_WORDS
    seen = set()
    out = []
    for token in vocab:
        if token not in seen:
            seen.add(token)
            out.append(token)
    return out


# ---------------------------------------------------------------- tokenizer


def is_whitespace(ch):
    if ch in (" ", "\t", "\n", "\r"):
        return True
    return unicodedata.category(ch) == "Zs"


def is_control(ch):
    if ch in ("\t", "\n", "\r"):
        return False
    return unicodedata.category(ch).startswith("C")


def is_punctuation(ch):
    cp = ord(ch)
    if 33 <= cp <= 47 or 58 <= cp <= 64 or 91 <= cp <= 96 or 123 <= cp <= 126:
        return True
    return unicodedata.category(ch).startswith("P")


def is_cjk(cp):
    return (
        0x4E00 <= cp <= 0x9FFF
        or 0x3400 <= cp <= 0x4DBF
        or 0x20000 <= cp <= 0x2A6DF
        or 0x2A700 <= cp <= 0x2B73F
        or 0x2B740 <= cp <= 0x2B81F
        or 0x2B820 <= cp <= 0x2CEAF
        or 0xF900 <= cp <= 0xFAFF
        or 0x2F800 <= cp <= 0x2FA1F
    )


def strip_accents(text):
    return "".join(c for c in unicodedata.normalize("NFD", text) if unicodedata.category(c) != "Mn")


def split_punctuation(text):
    pieces = []
    current = ""
    for ch in text:
        if is_punctuation(ch):
            if current:
                pieces.append(current)
                current = ""
            pieces.append(ch)
        else:
            current += ch
    if current:
        pieces.append(current)
    return pieces


def basic_tokens(text, lower, accents, cjk):
    cleaned = []
    for ch in text:
        cp = ord(ch)
        if cp == 0 or cp == 0xFFFD or is_control(ch):
            continue
        cleaned.append(" " if is_whitespace(ch) else ch)
    text = "".join(cleaned)
    if cjk:
        text = "".join(" " + ch + " " if is_cjk(ord(ch)) else ch for ch in text)
    words = []
    for word in text.split():
        if lower:
            word = word.lower()
        if accents:
            word = strip_accents(word)
        words.extend(split_punctuation(word))
    return " ".join(words).split()


def wordpiece(word, vocab):
    if len(word) > 100:
        return ["[UNK]"]
    pieces = []
    start = 0
    while start < len(word):
        end = len(word)
        found = None
        while end > start:
            candidate = word[start:end]
            if start > 0:
                candidate = "##" + candidate
            if candidate in vocab:
                found = candidate
                break
            end -= 1
        if found is None:
            return ["[UNK]"]
        pieces.append(found)
        start = end
    return pieces


def split_specials(text):
    """Cuts the special tokens out of the text: (is_special, text) pairs."""
    pieces = []
    pos = 0
    while True:
        best = None
        for special in SPECIALS:
            at = text.find(special, pos)
            if at >= 0 and (best is None or at < best[0] or (at == best[0] and len(special) > len(best[1]))):
                best = (at, special)
        if best is None:
            pieces.append((False, text[pos:]))
            return pieces
        pieces.append((False, text[pos:best[0]]))
        pieces.append((True, best[1]))
        pos = best[0] + len(best[1])


def tokenize(text, vocab, lower, accents, cjk, max_len):
    tokens = []
    for special, piece in split_specials(text):
        if special:
            tokens.append(piece)
            continue
        for word in basic_tokens(piece, lower, accents, cjk):
            tokens.extend(wordpiece(word, vocab))
    tokens = ["[CLS]"] + tokens[: max_len - 2] + ["[SEP]"]
    return [vocab[t] for t in tokens]


# ---------------------------------------------------------------- encoder


def layer_norm(x, w, b, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def gelu(x):
    erf = np.vectorize(math.erf)
    return 0.5 * x * (1.0 + erf(x / math.sqrt(2.0)))


def encode(ids, weights, cfg, prefix, pooling):
    w = {k[len(prefix):]: v.astype(np.float64) for k, v in weights.items() if k.startswith(prefix)}
    n = len(ids)
    hidden = cfg["hidden_size"]
    heads = cfg["num_attention_heads"]
    head_dim = hidden // heads
    eps = cfg["layer_norm_eps"]
    x = w["embeddings.word_embeddings.weight"][ids]
    x = x + w["embeddings.position_embeddings.weight"][:n]
    x = x + w["embeddings.token_type_embeddings.weight"][0]
    x = layer_norm(x, w["embeddings.LayerNorm.weight"], w["embeddings.LayerNorm.bias"], eps)
    for i in range(cfg["num_hidden_layers"]):
        p = "encoder.layer.%d." % i

        def linear(name, v):
            return v @ w[p + name + ".weight"].T + w[p + name + ".bias"]

        q = linear("attention.self.query", x).reshape(n, heads, head_dim).transpose(1, 0, 2)
        k = linear("attention.self.key", x).reshape(n, heads, head_dim).transpose(1, 0, 2)
        v = linear("attention.self.value", x).reshape(n, heads, head_dim).transpose(1, 0, 2)
        scores = q @ k.transpose(0, 2, 1) / math.sqrt(head_dim)
        scores = scores - scores.max(axis=-1, keepdims=True)
        probs = np.exp(scores)
        probs = probs / probs.sum(axis=-1, keepdims=True)
        context = (probs @ v).transpose(1, 0, 2).reshape(n, hidden)
        a = linear("attention.output.dense", context) + x
        a = layer_norm(a, w[p + "attention.output.LayerNorm.weight"], w[p + "attention.output.LayerNorm.bias"], eps)
        h = gelu(linear("intermediate.dense", a))
        o = linear("output.dense", h) + a
        x = layer_norm(o, w[p + "output.LayerNorm.weight"], w[p + "output.LayerNorm.bias"], eps)
    parts = []
    if pooling["pooling_mode_cls_token"]:
        parts.append(x[0])
    if pooling["pooling_mode_max_tokens"]:
        parts.append(x.max(axis=0))
    if pooling["pooling_mode_mean_tokens"]:
        parts.append(x.mean(axis=0))
    if pooling["pooling_mode_mean_sqrt_len_tokens"]:
        parts.append(x.sum(axis=0) / math.sqrt(n))
    vec = np.concatenate(parts)
    return vec / max(np.linalg.norm(vec), 1e-12)


# ---------------------------------------------------------------- writers


def make_weights(rng, cfg, dtype, prefix):
    hidden = cfg["hidden_size"]
    inter = cfg["intermediate_size"]
    weights = {}

    def add(name, shape, scale, centre=0.0):
        values = centre + scale * rng.standard_normal(shape)
        weights[prefix + name] = values.astype(dtype)

    add("embeddings.word_embeddings.weight", (cfg["vocab_size"], hidden), 0.5)
    add("embeddings.position_embeddings.weight", (cfg["max_position_embeddings"], hidden), 0.3)
    add("embeddings.token_type_embeddings.weight", (cfg["type_vocab_size"], hidden), 0.3)
    add("embeddings.LayerNorm.weight", (hidden,), 0.2, 1.0)
    add("embeddings.LayerNorm.bias", (hidden,), 0.1)
    for i in range(cfg["num_hidden_layers"]):
        p = "encoder.layer.%d." % i
        for part in ("query", "key", "value"):
            add(p + "attention.self.%s.weight" % part, (hidden, hidden), 0.4)
            add(p + "attention.self.%s.bias" % part, (hidden,), 0.2)
        add(p + "attention.output.dense.weight", (hidden, hidden), 0.3)
        add(p + "attention.output.dense.bias", (hidden,), 0.1)
        add(p + "attention.output.LayerNorm.weight", (hidden,), 0.2, 1.0)
        add(p + "attention.output.LayerNorm.bias", (hidden,), 0.1)
        add(p + "intermediate.dense.weight", (inter, hidden), 0.4)
        add(p + "intermediate.dense.bias", (inter,), 0.3)
        add(p + "output.dense.weight", (hidden, inter), 0.2)
        add(p + "output.dense.bias", (hidden,), 0.1)
        add(p + "output.LayerNorm.weight", (hidden,), 0.2, 1.0)
        add(p + "output.LayerNorm.bias", (hidden,), 0.1)
    add("pooler.dense.weight", (hidden, hidden), 0.1)
    add("pooler.dense.bias", (hidden,), 0.1)
    return weights


def write_safetensors(path, tensors):
    codes = {np.dtype(np.float32): "F32", np.dtype(np.float16): "F16", np.dtype(np.int64): "I64"}
    header = {"__metadata__": {"format": "pt"}}
    blobs = []
    offset = 0
    for name in sorted(tensors):
        array = np.ascontiguousarray(tensors[name])
        data = array.astype(array.dtype.newbyteorder("<")).tobytes()
        header[name] = {
            "dtype": codes[array.dtype],
            "shape": list(array.shape),
            "data_offsets": [offset, offset + len(data)],
        }
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - len(text) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for data in blobs:
            f.write(data)


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2, ensure_ascii=False)
        f.write("\n")


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")


def pooling_config(hidden, cls, max_, mean):
    return {
        "word_embedding_dimension": hidden,
        "pooling_mode_cls_token": cls,
        "pooling_mode_mean_tokens": mean,
        "pooling_mode_max_tokens": max_,
        "pooling_mode_mean_sqrt_len_tokens": False,
    }


def bert_config(vocab_size, max_positions):
    return {
        "architectures": ["BertModel"],
        "attention_probs_dropout_prob": 0.1,
        "hidden_act": "gelu",
        "hidden_dropout_prob": 0.1,
        "hidden_size": 32,
        "initializer_range": 0.02,
        "intermediate_size": 64,
        "layer_norm_eps": 1e-12,
        "max_position_embeddings": max_positions,
        "model_type": "bert",
        "num_attention_heads": 4,
        "num_hidden_layers": 2,
        "pad_token_id": 0,
        "position_embedding_type": "absolute",
        "type_vocab_size": 2,
        "vocab_size": vocab_size,
    }


SENTENCES = [
    "A dog sitting on a red bicycle.",
    "Playing dogs jumped over the trees",
    "Café au lait, naïve résumé!",
    "ÉCOLE Straße İstanbul",
    "一只猫在日本的山上。",
    "猫と犬 and 고양이",
    "Sunset over the beach 🌅🙂 wow",
    "Wow!!!... what?!? (super) [dog] {cat} $5 #1 @park",
    "tab\tand\nnewline\u00a0nbsp\u200bzero\u2028line\u0007bell\ufffdx",
    "supercalifragilisticexpialidocious",
    "x" * 101 + " dog",
    "",
    "   \t ",
    '{"caption": "a cat on a chair", "score": 0.9}',
    "A small white dog and a large black cat are sitting under a green tree near the old "
    "house while two young people walk on the street by the river in the park at sunset",
    "The Dog and The Cat",
    "a dog [SEP] a cat [MASK]x[CLS]y",
    "[cls] and [Mask] are plain text",
]


def make_model(name, cased, seed, dtype, prefix, transformer_dir, max_positions):
    folder = os.path.join(DATA, name)
    tdir = os.path.join(folder, transformer_dir) if transformer_dir else folder
    os.makedirs(tdir, exist_ok=True)
    os.makedirs(os.path.join(folder, "1_Pooling"), exist_ok=True)
    vocab_list = build_vocab(cased)
    vocab = {t: i for i, t in enumerate(vocab_list)}
    cfg = bert_config(len(vocab_list), max_positions)
    rng = np.random.default_rng(seed)
    weights = make_weights(rng, cfg, dtype, prefix)
    tensors = dict(weights)
    tensors[prefix + "embeddings.position_ids"] = np.arange(max_positions, dtype=np.int64).reshape(1, -1)
    write_safetensors(os.path.join(tdir, "model.safetensors"), tensors)
    write_json(os.path.join(tdir, "config.json"), cfg)
    write_lines(os.path.join(tdir, "vocab.txt"), vocab_list)
    specials = {"unk_token": "[UNK]", "sep_token": "[SEP]", "pad_token": "[PAD]",
                "cls_token": "[CLS]", "mask_token": "[MASK]"}
    write_json(os.path.join(tdir, "special_tokens_map.json"), specials)
    modules = [{"idx": 0, "name": "0", "path": transformer_dir,
                "type": "sentence_transformers.models.Transformer"},
               {"idx": 1, "name": "1", "path": "1_Pooling",
                "type": "sentence_transformers.models.Pooling"}]
    if cased:
        lower, accents, cjk = False, True, False
        max_len = 24
        tok_cfg = dict(specials, do_lower_case=False, strip_accents=True,
                       tokenize_chinese_chars=False, model_max_length=max_len,
                       tokenizer_class="BertTokenizer")
        pooling = pooling_config(cfg["hidden_size"], True, True, False)
    else:
        lower, accents, cjk = True, True, True
        max_len = 32
        tok_cfg = dict(specials, do_lower_case=True, strip_accents=None,
                       tokenize_chinese_chars=True, model_max_length=512,
                       tokenizer_class="BertTokenizer")
        write_json(os.path.join(tdir, "sentence_bert_config.json"),
                   {"max_seq_length": max_len, "do_lower_case": False})
        pooling = pooling_config(cfg["hidden_size"], False, False, True)
        modules.append({"idx": 2, "name": "2", "path": "2_Normalize",
                        "type": "sentence_transformers.models.Normalize"})
    write_json(os.path.join(tdir, "tokenizer_config.json"), tok_cfg)
    write_json(os.path.join(folder, "modules.json"), modules)
    write_json(os.path.join(folder, "1_Pooling", "config.json"), pooling)
    cases = []
    for text in SENTENCES:
        ids = tokenize(text, vocab, lower, accents, cjk, max_len)
        vector = encode(ids, weights, cfg, prefix, pooling)
        cases.append({"text": text, "ids": ids, "vector": [float(np.float32(v)) for v in vector]})
    return {"folder": name, "dim": len(cases[0]["vector"]), "cases": cases}


def main():
    models = [
        make_model("tiny_model", False, 20240611, np.float32, "", "", 64),
        make_model("tiny_model_cased", True, 20240612, np.float16, "bert.", "0_Transformer", 40),
    ]
    write_json(os.path.join(DATA, "tiny_model_reference.json"), {"models": models})


if __name__ == "__main__":
    main()
