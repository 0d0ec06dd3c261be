#include "notify/CurlTls.h"

long OpcoesSslPlataforma()
{
    // OpenSSL reads the system bundle (/etc/ssl) by itself.
    return 0;
}
