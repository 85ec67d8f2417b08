"""Writes the URL fuzzer's seed corpus: one file per input of the conformance data.

usage: make_url_corpus.py WPT_DATA_DIR OUTPUT_DIR
"""
import hashlib
import json
import pathlib
import sys


def inputs(data_dir):
    for case in json.loads((data_dir / "urltestdata.json").read_text(encoding="utf-8")):
        if isinstance(case, dict):
            yield case["input"]
            if case.get("base"):
                yield case["base"]
    for case in json.loads((data_dir / "toascii.json").read_text(encoding="utf-8")):
        if isinstance(case, dict):
            yield f"https://{case['input']}/x"


def main():
    data_dir, out_dir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    out_dir.mkdir(parents=True, exist_ok=True)
    for text in inputs(data_dir):
        data = text.encode("utf-8", "surrogatepass")
        (out_dir / hashlib.sha1(data).hexdigest()).write_bytes(data)


if __name__ == "__main__":
    main()
