// The document memory's text work: splitSections on a 2 MiB Markdown document (a
// heading every ~3 KiB, paragraphs, a fenced block now and then, one long section
// with only single line breaks), and on 2 MiB of bytes that are not UTF-8 (a run of
// continuation bytes between headings).
//
// Raw floor beside it: one pass of memchr over the same bytes for every line feed,
// the least any line-based splitter has to read.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "mcp/documents/section_split.h"

namespace {

constexpr std::size_t kDocumentBytes = 2u << 20;

std::string markdownDocument() {
  std::string text;
  text.reserve(kDocumentBytes + 8'192);
  std::size_t section = 0;
  while (text.size() < kDocumentBytes) {
    text += "## Section ";
    text += std::to_string(section);
    text += "\n\n";
    for (int paragraph = 0; paragraph < 6; ++paragraph) {
      for (int line = 0; line < 5; ++line) {
        text += "The quick brown fox jumps over the lazy dog, then rests a while.\n";
      }
      text += '\n';
    }
    if (section % 7 == 0) text += "```\n# not a heading\ncode();\n```\n";
    if (section % 50 == 0) {
      for (int line = 0; line < 200; ++line) text += "one long line of a long section\n";
    }
    ++section;
  }
  text.resize(kDocumentBytes);
  return text;
}

std::string notUtf8Document() {
  std::string text;
  while (text.size() < kDocumentBytes) {
    text += "# Part\n";
    text.append(9'000, '\x80');
  }
  text.resize(kDocumentBytes);
  return text;
}

void BM_SplitSectionsMarkdown(benchmark::State& state) {
  const std::string text = markdownDocument();
  std::size_t sections = 0;
  for (auto _ : state) {
    auto spans = korvane::mcp::documents::splitSections(text);
    sections = spans.size();
    benchmark::DoNotOptimize(spans.data());
  }
  state.counters["sections"] = static_cast<double>(sections);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitSectionsMarkdown)->Unit(benchmark::kMillisecond);

void BM_SplitSectionsNotUtf8(benchmark::State& state) {
  const std::string text = notUtf8Document();
  for (auto _ : state) {
    auto spans = korvane::mcp::documents::splitSections(text);
    benchmark::DoNotOptimize(spans.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitSectionsNotUtf8)->Unit(benchmark::kMillisecond);

void BM_FloorLineFeedScan(benchmark::State& state) {
  const std::string text = markdownDocument();
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = text.data();
    const char* end = at + text.size();
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(found) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FloorLineFeedScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
