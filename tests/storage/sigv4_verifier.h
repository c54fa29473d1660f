#pragma once
// Checks an AWS Signature V4 request the way S3 does: the signature is recomputed from the
// request as received, with the secret key, following AWS's published algorithm.

#include <string>

#include "support/http_server.h"

namespace marbek::testing {

// Empty when the request carries a valid signature by `access_key`/`secret_key` and its
// payload hash matches the body; otherwise why not.
std::string VerifySigV4(const HttpRequest& request, const std::string& access_key, const std::string& secret_key);

}  // namespace marbek::testing
