#pragma once

#include <QImage>

#include <string>

// The PNG encoder the service used before its deflate stage moved to
// libdeflate: libspng over zlib, kept here as the benchmark's reference.
struct SpngReferenceSettings
{
    int zlibLevel = 1;
    int filter = 0; // SPNG_FILTER_CHOICE_* bits; 0 means none
    int strategy = -1;
};

std::string encodePngWithSpng(const QImage &rgb32, const SpngReferenceSettings &settings = {});
