#pragma once

#include <QByteArray>

#include <cstddef>

// PBKDF2-HMAC-SHA1 (RFC 8018) of a password (its bytes as given) and a salt.
// Every encrypted entry of an archive derives its own keys, thousands per
// run, so the derivation is the cost of encryption: where the processor
// has SHA instructions the output blocks' chains are computed side by side
// on them; elsewhere through OpenSSL's SHA-1.
namespace Pbkdf2Sha1 {

enum class TCaminho {
    Automatico, // the SHA instructions when the processor has them
    OpenSsl     // always OpenSSL's SHA-1
};

void Derivar(const QByteArray &ASenha, const unsigned char *ASal, size_t ATamSal, int AIteracoes,
             unsigned char *ASaida, size_t ATam, TCaminho ACaminho = TCaminho::Automatico);

// Whether Automatico uses the SHA instructions on this processor.
bool InstrucoesSha();

} // namespace Pbkdf2Sha1
