#include "engine/zip/ZipAes.h"

#include "engine/zip/Pbkdf2Sha1.h"

#include "util/ErroLumivo.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace ZipAes {

namespace {

constexpr size_t KTamBlocoAes = 16;
// Counter blocks encrypted per call: 64 KiB of key stream at a time.
constexpr size_t KBlocosPorVez = 4096;

[[noreturn]] void FalhaOpenSsl(const char *AOnde)
{
    throw EErroArquivo(u"Falha interna de criptografia (%1)"_s.arg(QString::fromLatin1(AOnde)));
}

// HMAC as OpenSSL provides it, looked up once.
EVP_MAC *Hmac()
{
    static EVP_MAC *const Mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!Mac)
        FalhaOpenSsl("HMAC");
    return Mac;
}

void Xor(unsigned char *ADados, const unsigned char *AFluxo, size_t ATam)
{
    size_t I = 0;
    for (; I + 8 <= ATam; I += 8) {
        quint64 A;
        quint64 B;
        std::memcpy(&A, ADados + I, 8);
        std::memcpy(&B, AFluxo + I, 8);
        A ^= B;
        std::memcpy(ADados + I, &A, 8);
    }
    for (; I < ATam; ++I)
        ADados[I] ^= AFluxo[I];
}

// Keys derived lately, by salt and password. A run derives every entry's
// keys when writing and again when verifying what it wrote, in the same
// process: the second derivation is taken from here. The password itself is
// not kept, only its SHA-256; a corrupted salt or another password simply
// misses and is derived afresh, and the verification still checks the check
// value and the authentication code of every entry against the bytes on
// disk. Bounded (oldest out first), wiped when dropped.
class TChavesRecentes
{
public:
    using TId = std::array<unsigned char, KTamSal + SHA256_DIGEST_LENGTH>;

    ~TChavesRecentes()
    {
        for (auto &[Id, Chaves] : FChaves)
            OPENSSL_cleanse(&Chaves, sizeof Chaves);
    }

    static TId Id(const QByteArray &ASenha, const TSal &ASal)
    {
        TId I{};
        std::memcpy(I.data(), ASal.data(), KTamSal);
        SHA256(reinterpret_cast<const unsigned char *>(ASenha.constData()), size_t(ASenha.size()),
               I.data() + KTamSal);
        return I;
    }

    bool Buscar(const TId &AId, TChaves &AChaves)
    {
        const std::lock_guard Trava(FMutex);
        const auto It = FChaves.find(AId);
        if (It == FChaves.end())
            return false;
        AChaves = It->second;
        return true;
    }

    void Guardar(const TId &AId, const TChaves &AChaves)
    {
        const std::lock_guard Trava(FMutex);
        if (!FChaves.emplace(AId, AChaves).second)
            return;
        FOrdem.push_back(AId);
        while (FOrdem.size() > KMaximo) {
            const auto It = FChaves.find(FOrdem.front());
            OPENSSL_cleanse(&It->second, sizeof It->second);
            FChaves.erase(It);
            FOrdem.pop_front();
        }
    }

private:
    // About 10 MB at most: enough for the entries of a large run.
    static constexpr size_t KMaximo = 65536;
    std::mutex FMutex;
    std::map<TId, TChaves> FChaves;
    std::deque<TId> FOrdem;
};

TChavesRecentes &ChavesRecentes()
{
    static TChavesRecentes C;
    return C;
}

} // namespace

TSal NovoSal()
{
    TSal Sal;
    if (RAND_bytes(Sal.data(), int(Sal.size())) != 1)
        FalhaOpenSsl("RAND_bytes");
    return Sal;
}

TChaves DerivarChaves(const QByteArray &ASenha, const TSal &ASal)
{
    const TChavesRecentes::TId Id = TChavesRecentes::Id(ASenha, ASal);
    TChaves C;
    if (ChavesRecentes().Buscar(Id, C))
        return C;
    C = DerivarSemGuardar(ASenha, ASal);
    ChavesRecentes().Guardar(Id, C);
    return C;
}

TChaves DerivarSemGuardar(const QByteArray &ASenha, const TSal &ASal)
{
    unsigned char Saida[32 + 32 + KTamVerificador];
    Pbkdf2Sha1::Derivar(ASenha, ASal.data(), ASal.size(), KIteracoes, Saida, sizeof Saida);
    TChaves C;
    std::memcpy(C.Aes.data(), Saida, 32);
    std::memcpy(C.Hmac.data(), Saida + 32, 32);
    std::memcpy(C.Verificador.data(), Saida + 64, KTamVerificador);
    OPENSSL_cleanse(Saida, sizeof Saida);
    return C;
}

QByteArray CampoExtra(quint16 AMetodoReal)
{
    QByteArray X;
    const auto U16 = [&X](quint16 V) {
        X.append(char(V & 0xFF));
        X.append(char(V >> 8));
    };
    U16(KIdExtra);
    U16(7);
    U16(KVersaoAe2);
    X.append("AE", 2);
    X.append(char(KForcaAes256));
    U16(AMetodoReal);
    return X;
}

struct TCifra::TEstado
{
    EVP_CIPHER_CTX *Aes = nullptr;
    EVP_MAC_CTX *Mac = nullptr;
    quint64 Contador = 1; // number of the next counter block
    unsigned char Resto[KTamBlocoAes] = {};
    size_t PosResto = KTamBlocoAes; // key stream bytes of Resto already used
    std::vector<unsigned char> Contadores;
    std::vector<unsigned char> Fluxo;

    // Key stream of ABlocos consecutive counter blocks into AFluxo.
    void Gerar(unsigned char *AFluxo, size_t ABlocos)
    {
        Contadores.resize(ABlocos * KTamBlocoAes);
        std::memset(Contadores.data(), 0, Contadores.size());
        for (size_t I = 0; I < ABlocos; ++I) {
            quint64 N = Contador++;
            for (size_t B = 0; B < 8; ++B, N >>= 8)
                Contadores[I * KTamBlocoAes + B] = static_cast<unsigned char>(N & 0xFF);
        }
        int Feito = 0;
        if (EVP_EncryptUpdate(Aes, AFluxo, &Feito, Contadores.data(), int(Contadores.size())) != 1
            || size_t(Feito) != Contadores.size())
            FalhaOpenSsl("AES");
    }
};

TCifra::TCifra(const TChaves &AChaves)
    : E(std::make_unique<TEstado>())
{
    E->Aes = EVP_CIPHER_CTX_new();
    if (!E->Aes || EVP_EncryptInit_ex(E->Aes, EVP_aes_256_ecb(), nullptr, AChaves.Aes.data(), nullptr) != 1
        || EVP_CIPHER_CTX_set_padding(E->Aes, 0) != 1)
        FalhaOpenSsl("AES");
    E->Mac = EVP_MAC_CTX_new(Hmac());
    char Digest[] = "SHA1";
    const OSSL_PARAM Parametros[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                                     OSSL_PARAM_construct_end()};
    if (!E->Mac || EVP_MAC_init(E->Mac, AChaves.Hmac.data(), AChaves.Hmac.size(), Parametros) != 1)
        FalhaOpenSsl("HMAC");
}

TCifra::~TCifra()
{
    EVP_MAC_CTX_free(E->Mac);
    EVP_CIPHER_CTX_free(E->Aes);
    OPENSSL_cleanse(E->Resto, sizeof E->Resto);
}

void TCifra::AplicarFluxo(unsigned char *ADados, size_t ATam)
{
    // What is left of the last counter block comes first.
    const size_t DoResto = std::min(ATam, KTamBlocoAes - E->PosResto);
    Xor(ADados, E->Resto + E->PosResto, DoResto);
    E->PosResto += DoResto;
    ADados += DoResto;
    ATam -= DoResto;
    while (ATam >= KTamBlocoAes) {
        const size_t Blocos = std::min(ATam / KTamBlocoAes, KBlocosPorVez);
        E->Fluxo.resize(Blocos * KTamBlocoAes);
        E->Gerar(E->Fluxo.data(), Blocos);
        Xor(ADados, E->Fluxo.data(), E->Fluxo.size());
        ADados += E->Fluxo.size();
        ATam -= E->Fluxo.size();
    }
    if (ATam > 0) {
        E->Gerar(E->Resto, 1);
        Xor(ADados, E->Resto, ATam);
        E->PosResto = ATam;
    }
}

void TCifra::Autenticar(const unsigned char *ADados, size_t ATam)
{
    if (ATam > 0 && EVP_MAC_update(E->Mac, ADados, ATam) != 1)
        FalhaOpenSsl("HMAC");
}

void TCifra::Cifrar(unsigned char *ADados, size_t ATam)
{
    AplicarFluxo(ADados, ATam);
    Autenticar(ADados, ATam);
}

void TCifra::Decifrar(unsigned char *ADados, size_t ATam)
{
    Autenticar(ADados, ATam);
    AplicarFluxo(ADados, ATam);
}

void TCifra::Posicionar(quint64 AByte)
{
    E->Contador = 1 + AByte / KTamBlocoAes;
    E->PosResto = KTamBlocoAes;
    if (AByte % KTamBlocoAes != 0) {
        E->Gerar(E->Resto, 1);
        E->PosResto = AByte % KTamBlocoAes;
    }
}

void TCifra::CifrarSemCodigo(unsigned char *ADados, size_t ATam)
{
    AplicarFluxo(ADados, ATam);
}

void TCifra::AutenticarCifrado(const unsigned char *ADados, size_t ATam)
{
    Autenticar(ADados, ATam);
}

TCodigo TCifra::Codigo()
{
    unsigned char Completo[EVP_MAX_MD_SIZE];
    size_t Tam = 0;
    if (EVP_MAC_final(E->Mac, Completo, &Tam, sizeof Completo) != 1 || Tam < size_t(KTamCodigo))
        FalhaOpenSsl("HMAC");
    TCodigo C;
    std::memcpy(C.data(), Completo, KTamCodigo);
    return C;
}

} // namespace ZipAes
