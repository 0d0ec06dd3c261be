#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <memory>

// AES-256 encryption of ZIP entries as WinZip defines it, variant AE-2:
// compression method 99 with an extra field 0x9901 that names the real
// method; the entry's data is a random 16-byte salt, a 2-byte password check
// value, the compressed bytes encrypted with AES in counter mode (the
// counter is a 128-bit little-endian number that starts at 1), and the first
// 10 bytes of HMAC-SHA1 over the encrypted bytes. The keys come from
// PBKDF2-HMAC-SHA1 (1000 iterations) of the password with the salt: 32 bytes
// of AES key, 32 of HMAC key, 2 of check value. AE-2 stores no CRC-32: the
// authentication code takes its place.
namespace ZipAes {

constexpr quint16 KMetodo = 99;
constexpr quint16 KIdExtra = 0x9901;
constexpr quint16 KVersaoAe2 = 2;
constexpr quint8 KForcaAes256 = 3;
// Version needed to extract an AES entry.
constexpr quint16 KVersaoNecessaria = 51;
constexpr int KIteracoes = 1000;
constexpr int KTamSal = 16;
constexpr int KTamVerificador = 2;
constexpr int KTamCodigo = 10;
// Bytes an encrypted entry has beyond its compressed data.
constexpr int KAcrescimo = KTamSal + KTamVerificador + KTamCodigo;

using TSal = std::array<unsigned char, KTamSal>;
using TVerificador = std::array<unsigned char, KTamVerificador>;
using TCodigo = std::array<unsigned char, KTamCodigo>;

struct TChaves
{
    std::array<unsigned char, 32> Aes{};
    std::array<unsigned char, 32> Hmac{};
    TVerificador Verificador{};
};

// A fresh salt from the system's random generator. Throws EErroArquivo when
// there is none.
TSal NovoSal();
// The three keys of ASenha (its bytes as given) with ASal. Keys derived
// lately in this process for the same salt and password are reused (a run
// verifies the entries it has just written).
TChaves DerivarChaves(const QByteArray &ASenha, const TSal &ASal);
// The same, always computed and not remembered.
TChaves DerivarSemGuardar(const QByteArray &ASenha, const TSal &ASal);
// The 11-byte extra field 0x9901 for an entry whose data is compressed with
// AMetodoReal.
QByteArray CampoExtra(quint16 AMetodoReal);

// The counter mode and the authentication code of one entry, fed with its
// data in pieces of any size, in order.
class TCifra
{
public:
    explicit TCifra(const TChaves &AChaves);
    ~TCifra();
    TCifra(const TCifra &) = delete;
    TCifra &operator=(const TCifra &) = delete;

    // Encrypts in place, then adds the encrypted bytes to the code.
    void Cifrar(unsigned char *ADados, size_t ATam);
    // Adds the encrypted bytes to the code, then decrypts in place.
    void Decifrar(unsigned char *ADados, size_t ATam);
    // The code of everything fed so far; the object is done after it.
    TCodigo Codigo();

    // For an entry written out of order (its first bytes last): the key
    // stream moves to byte AByte of the encrypted data, before anything is
    // encrypted; the bytes from there on are encrypted without the code,
    // which another object of the same keys computes afterwards over the
    // whole data as stored (AutenticarCifrado).
    void Posicionar(quint64 AByte);
    void CifrarSemCodigo(unsigned char *ADados, size_t ATam);
    void AutenticarCifrado(const unsigned char *ADados, size_t ATam);

private:
    void AplicarFluxo(unsigned char *ADados, size_t ATam);
    void Autenticar(const unsigned char *ADados, size_t ATam);

    struct TEstado;
    std::unique_ptr<TEstado> E;
};

} // namespace ZipAes
