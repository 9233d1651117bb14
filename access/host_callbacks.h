#pragma once
// The PDF text extractor of an embedding host: one process-wide function pointer,
// empty at start, read without a lock (the host installs it before it serves or
// queries). While it is empty, PDF files are not documents of the document memory.

#include "access/korvanedb.h"

namespace korvane::access {

using PdfTextExtractor = korvanedb_pdf_extractor;

// Installs the extractor; nullptr removes it.
void setPdfTextExtractor(PdfTextExtractor extractor);
PdfTextExtractor pdfTextExtractor();

}  // namespace korvane::access
