#pragma once
// Product pages saved earlier, read in place of Amazon's (--pages DIR): DIR/<ASIN>.html or
// DIR/<ASIN>.html.gz (as evidence keeps them, or as a browser saves them). The page is given to
// the browser at http://127.0.0.1/dp/<ASIN> by the program itself, and so are the images it
// names: DIR/<ASIN>/<file name of the address> when that file exists, else "not found". Nothing
// of such a run reaches the network.

#include <string>

#include "scrape/scrape.h"

namespace marbek::steps {

// Throws Error("--pages: <dir> is not a folder") when it is none.
void RequirePagesDir(const std::string& dir);

// The address a saved page is read at.
std::string ReplayAddress(const std::string& asin);

// What the browser and the image downloads are answered with for one product.
scrape::PageHooks ReplayHooks(const std::string& dir, const std::string& asin);

}  // namespace marbek::steps
