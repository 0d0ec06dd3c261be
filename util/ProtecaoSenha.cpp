/*
 * Turns short texts into prefixed base64 strings with authenticated encryption and opens them
 * again. Proteger gets the key from ChaveAtual with creation allowed, encrypts through Cifrar and
 * adds the prefix; Abrir takes the same path backwards with creation off, so reading never makes a
 * new key. Both find the key folder through PastaChave, whose override is shared between threads
 * under GMutexPasta. Failures leave Proteger as exceptions, but leave Abrir as an empty text with
 * the flag set to false.
 */
#include "util/ProtecaoSenha.h"

#include "util/ErroLumivo.h"

#include <QMutex>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

using namespace Qt::StringLiterals;

// Protected form: Prefixo() + base64(nonce[12] | ciphertext | tag[16]),
// AES-256-GCM over the UTF-8 bytes of the clear text, with the prefix as
// additional authenticated data. The 32-byte key comes from the per-OS key
// store (ProtecaoSenha_linux.cpp / ProtecaoSenha_win.cpp).

namespace LumivoProtecao {
// Key of the folder APasta. With ACriar the key is created when missing and
// any failure raises EErroLumivo; without it a missing or unusable key gives
// false and nothing is created. Thread-safe.
bool ChaveAtual(const QString &APasta, bool ACriar, QByteArray &AChave);
} // namespace LumivoProtecao

namespace {
QMutex GMutexPasta;
// Guarded by GMutexPasta; while it is empty, PastaChave falls back to the default folder.
QString GPastaChave;

constexpr int TamNonce = 12;
constexpr int TamTag = 16;
constexpr int TamChave = 32;
// Far above any password; keeps the sizes inside int for the EVP calls.
constexpr qsizetype TamMaximo = 1 << 20;

struct TLiberaCtx
{
    void operator()(EVP_CIPHER_CTX *C) const { EVP_CIPHER_CTX_free(C); }
};
using TCtx = std::unique_ptr<EVP_CIPHER_CTX, TLiberaCtx>;

// Wipes a buffer holding a key or clear text when it goes out of scope.
struct TLimpa
{
    // A reference, so the guard must be declared after its buffer to be destroyed before it.
    // QByteArray::data() detaches from shared storage first, so wiping a key that came from the
    // key store's cache does not zero the cached one.
    QByteArray &B;
    ~TLimpa()
    {
        if (!B.isEmpty())
            OPENSSL_cleanse(B.data(), size_t(B.size()));
    }
};

// Must give the same bytes when encrypting and decrypting, otherwise the tag check fails.
QByteArray Aad()
{
    return TProtecaoSenha::Prefixo().toLatin1();
}

// Expects a key of TamChave bytes and a size already limited by the caller. Five clear bytes give
// 33: nonce at 0, ciphertext at 12, tag at 17.
bool Cifrar(const QByteArray &AChave, const QByteArray &AClaro, QByteArray &ASaida)
{
    ASaida = QByteArray(TamNonce + AClaro.size() + TamTag, Qt::Uninitialized);
    auto *Nonce = reinterpret_cast<unsigned char *>(ASaida.data());
    auto *Cifra = Nonce + TamNonce;
    auto *Tag = Cifra + AClaro.size();
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under the same
    // key.
    if (RAND_bytes(Nonce, TamNonce) != 1)
        return false;

    TCtx Ctx(EVP_CIPHER_CTX_new());
    const QByteArray A = Aad();
    int N = 0;
    int NFim = 0;
    // The chain stops at the first failure, and its order matters: the nonce length is set before
    // the nonce, the additional data (null output) goes before the text, and the tag exists only
    // after the final call. GCM does not pad, so N equals the input size and the final call adds
    // nothing.
    return Ctx
           && EVP_EncryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
           && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_IVLEN, TamNonce, nullptr) == 1
           && EVP_EncryptInit_ex(Ctx.get(), nullptr, nullptr,
                                 reinterpret_cast<const unsigned char *>(AChave.constData()), Nonce) == 1
           && EVP_EncryptUpdate(Ctx.get(), nullptr, &N,
                                reinterpret_cast<const unsigned char *>(A.constData()), int(A.size())) == 1
           && EVP_EncryptUpdate(Ctx.get(), Cifra, &N,
                                reinterpret_cast<const unsigned char *>(AClaro.constData()), int(AClaro.size())) == 1
           && N == AClaro.size()
           && EVP_EncryptFinal_ex(Ctx.get(), Cifra + N, &NFim) == 1
           && NFim == 0
           && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_GET_TAG, TamTag, Tag) == 1;
}

bool Decifrar(const QByteArray &AChave, const QByteArray &ADados, QByteArray &AClaro)
{
    // The minimum is 28 bytes, which is nonce and tag around an empty ciphertext; the maximum
    // keeps the int conversion below in range.
    if (ADados.size() < TamNonce + TamTag || ADados.size() > TamMaximo)
        return false;
    const auto *Nonce = reinterpret_cast<const unsigned char *>(ADados.constData());
    const auto *Cifra = Nonce + TamNonce;
    const int TamCifra = int(ADados.size()) - TamNonce - TamTag;
    // EVP wants a non-const tag pointer; work on a copy.
    QByteArray Tag = ADados.right(TamTag);

    AClaro = QByteArray(TamCifra, Qt::Uninitialized);
    TCtx Ctx(EVP_CIPHER_CTX_new());
    const QByteArray A = Aad();
    int N = 0;
    int NFim = 0;
    // The expected tag has to be set before the final call, which is where it is compared. Until
    // that call succeeds, the bytes in AClaro are not authenticated.
    const bool Ok =
        Ctx
        && EVP_DecryptInit_ex(Ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_IVLEN, TamNonce, nullptr) == 1
        && EVP_DecryptInit_ex(Ctx.get(), nullptr, nullptr,
                              reinterpret_cast<const unsigned char *>(AChave.constData()), Nonce) == 1
        && EVP_DecryptUpdate(Ctx.get(), nullptr, &N,
                             reinterpret_cast<const unsigned char *>(A.constData()), int(A.size())) == 1
        && EVP_DecryptUpdate(Ctx.get(), reinterpret_cast<unsigned char *>(AClaro.data()), &N, Cifra, TamCifra) == 1
        && N == TamCifra
        && EVP_CIPHER_CTX_ctrl(Ctx.get(), EVP_CTRL_GCM_SET_TAG, TamTag, Tag.data()) == 1
        && EVP_DecryptFinal_ex(Ctx.get(), reinterpret_cast<unsigned char *>(AClaro.data()) + N, &NFim) == 1
        && NFim == 0;
    // Bytes that failed authentication must not reach the caller.
    if (!Ok) {
        OPENSSL_cleanse(AClaro.data(), size_t(AClaro.size()));
        AClaro.clear();
    }
    return Ok;
}
} // namespace

// Also serves as the additional data here and as the entropy of the Windows key file, so changing
// it makes existing values and wrapped keys unusable.
QString TProtecaoSenha::Prefixo()
{
    // Recognisable mark plus format version.
    return u"LBSEC1:"_s;
}

bool TProtecaoSenha::EhProtegido(const QString &AValor)
{
    // Tests the prefix only; true does not mean that the value can be opened.
    return AValor.startsWith(Prefixo());
}

QString TProtecaoSenha::Proteger(const QString &AClaro)
{
    if (AClaro.isEmpty())
        return QString();
    // The limit is 262144 UTF-16 units. Each takes at most three bytes in UTF-8, so the clear
    // bytes stay within 786432.
    if (AClaro.size() > TamMaximo / 4)
        throw EErroLumivo(u"O texto a proteger é grande demais."_s);

    QByteArray Chave;
    // In place before the key is fetched, so the buffer is wiped on the throwing paths too.
    TLimpa LimpaChave{Chave};
    LumivoProtecao::ChaveAtual(PastaChave(), true, Chave);
    if (Chave.size() != TamChave)
        throw EErroLumivo(u"A chave de proteção de senhas não pôde ser obtida."_s);

    QByteArray Claro = AClaro.toUtf8();
    TLimpa LimpaClaro{Claro};
    QByteArray Saida;
    if (!Cifrar(Chave, Claro, Saida))
        throw EErroLumivo(u"Falha ao proteger a senha (erro da biblioteca de criptografia)."_s);
    return Prefixo() + QString::fromLatin1(Saida.toBase64());
}

QString TProtecaoSenha::Abrir(const QString &AValor, bool *AOk)
{
    if (AOk)
        *AOk = true;
    if (!EhProtegido(AValor))
        return AValor;
    // From here on the flag stays false until the text has been recovered, so each early return
    // reports failure by itself.
    if (AOk)
        *AOk = false;

    try {
        const QString Corpo = AValor.mid(Prefixo().size());
        if (Corpo.isEmpty() || Corpo.size() > TamMaximo)
            return QString();
        // Base64 is pure ASCII; other characters are refused before toLatin1 has to convert them.
        for (const QChar C : Corpo) {
            if (C.unicode() > 0x7F)
                return QString();
        }
        // Strict decoding: the default mode would skip illegal characters and decode what is left.
        const auto Dados = QByteArray::fromBase64Encoding(Corpo.toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        if (!Dados)
            return QString();

        QByteArray Chave;
        TLimpa LimpaChave{Chave};
        // Asks without creation, because a new key could not open a value sealed with an earlier
        // one.
        if (!LumivoProtecao::ChaveAtual(PastaChave(), false, Chave) || Chave.size() != TamChave)
            return QString();

        QByteArray Claro;
        TLimpa LimpaClaro{Claro};
        if (!Decifrar(Chave, *Dados, Claro))
            return QString();
        const QString Texto = QString::fromUtf8(Claro);
        if (AOk)
            *AOk = true;
        return Texto;
    } catch (...) {
        // Never raises and never reports the value.
        return QString();
    }
}

void TProtecaoSenha::DefinirPastaChave(const QString &APasta)
{
    QMutexLocker L(&GMutexPasta);
    GPastaChave = APasta;
}

QString TProtecaoSenha::PastaChave()
{
    {
        // The inner block releases the lock before the default path is worked out.
        QMutexLocker L(&GMutexPasta);
        if (!GPastaChave.isEmpty())
            return GPastaChave;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/LumivoBackup"_s;
}
