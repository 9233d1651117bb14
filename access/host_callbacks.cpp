/*
 * Holds the host's extractor pointer; release and acquire let a reader also see what the
 * installing thread wrote before it.
 */
#include "access/host_callbacks.h"

#include <atomic>

namespace korvane::access {
namespace {

std::atomic<PdfTextExtractor> gPdfExtractor{nullptr};

}  // namespace

void setPdfTextExtractor(PdfTextExtractor extractor) {
  gPdfExtractor.store(extractor, std::memory_order_release);
}

PdfTextExtractor pdfTextExtractor() { return gPdfExtractor.load(std::memory_order_acquire); }

}  // namespace korvane::access
