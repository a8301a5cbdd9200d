// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace vzp::schema {

// The codebook of the results files in Markdown (docs/codebook.md), from the column tables.
QString codebookMarkdown();

} // namespace vzp::schema
