#pragma once

#include <QByteArray>

class TOpcoesCurl;

// libcurl's global state must be set up once per process before any handle is
// created, and curl_global_init itself is not thread-safe. Every module that
// uses libcurl calls this first; it may be called from any thread.
void GarantirCurlIniciado();

// Trust store for TLS peers (SMTP, CRM): the system CA bundle followed by the
// extra bundle of the installation settings ([Tls] CaExtra), as one PEM text
// meant for CURLOPT_CAINFO_BLOB. Returns the empty array when no extra bundle
// is configured, in which case libcurl's own default store applies.
// Raises EErroLumivo when the configured extra bundle cannot be read.
QByteArray PacoteCaComExtra();

// The peer's certificate and host name are checked, against the system's
// authorities plus, when given, the bundle from PacoteCaComExtra (copied into
// the handle, so the array may go before the transfer).
void ExigirCertificadoValido(TOpcoesCurl &AOpcoes, const QByteArray &APacoteCa);

// One request to AUrl over the schemes listed in AProtocolos (libcurl's
// "http,https" form) and nothing else: no redirect, no signals (worker
// threads), the error text in ABuffer (CURL_ERROR_SIZE bytes, emptied here).
// AUrl and ABuffer must outlive the transfer.
void PedidoUnico(TOpcoesCurl &AOpcoes, const char *AUrl, const char *AProtocolos, char *ABuffer);
