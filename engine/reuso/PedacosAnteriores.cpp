#include "engine/reuso/PedacosAnteriores.h"

#include <xxhash.h>

using namespace Qt::StringLiterals;

TPedacosAnteriores::TPedacosAnteriores(std::shared_ptr<const TIndiceLido> AIndice, const QString &AArquivo)
    : FIndice(std::move(AIndice)), FCaminho(AArquivo), FArquivo(AArquivo)
{
    if (FArquivo.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        FTamanho = FArquivo.size();
}

qint64 TPedacosAnteriores::Procurar(const TZipWriter::THashConteudo &AHash, int ANivel) const
{
    const TIndiceReuso::TPedaco *P = FIndice->ProcurarPedaco(AHash);
    if (!P || P->Nivel != ANivel || P->Inicio < 0 || P->Comprimido <= 0 || P->Comprimido > FTamanho - P->Inicio)
        return 0;
    return P->Comprimido;
}

bool TPedacosAnteriores::Ler(const TZipWriter::THashConteudo &AHash, int ANivel, unsigned char *ADestino, qint64 ATam)
{
    if (Procurar(AHash, ANivel) != ATam)
        return false;
    const TIndiceReuso::TPedaco &P = *FIndice->ProcurarPedaco(AHash);
    {
        std::lock_guard Trava(FMutex);
        qint64 Lido = 0;
        if (FArquivo.seek(P.Inicio)) {
            while (Lido < ATam) {
                const qint64 N = FArquivo.read(reinterpret_cast<char *>(ADestino) + Lido, ATam - Lido);
                if (N <= 0)
                    break;
                Lido += N;
            }
        }
        if (Lido != ATam) {
            Recusar(u"leitura na posição %1: %2"_s.arg(P.Inicio).arg(FArquivo.errorString()));
            return false;
        }
    }
    if (XXH3_64bits(ADestino, size_t(ATam)) != P.Conferencia) {
        std::lock_guard Trava(FMutex);
        Recusar(u"bloco comprimido alterado na posição %1"_s.arg(P.Inicio));
        return false;
    }
    return true;
}

QString TPedacosAnteriores::Falha() const
{
    std::lock_guard Trava(FMutex);
    return FFalha;
}

int TPedacosAnteriores::Recusados() const
{
    std::lock_guard Trava(FMutex);
    return FRecusados;
}

// With FMutex held.
void TPedacosAnteriores::Recusar(const QString &AMotivo)
{
    if (FRecusados++ == 0)
        FFalha = AMotivo;
}
