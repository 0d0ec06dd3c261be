#include "notify/CurlTls.h"

#include <curl/curl.h>

long OpcoesSslPlataforma()
{
    // The Windows certificate store, in addition to any bundle given with
    // CURLOPT_CAINFO_BLOB.
    return static_cast<long>(CURLSSLOPT_NATIVE_CA);
}
