#pragma once

// Value for CURLOPT_SSL_OPTIONS on this platform. On Windows libcurl built
// with OpenSSL trusts the system certificate store only when asked to, so
// the native store is always added there; elsewhere no option is needed.
long OpcoesSslPlataforma();
