/*
 * Delivers archives to a server and lists, prunes or fetches them there. Entregar and Podar go
 * through a TEntregaFtp tied to the run's log and stop flag, while Listar and Buscar open a
 * TClienteFtp of their own, without a stop flag. The account is derived from the row again for
 * each operation.
 */
#include "engine/destinos/DestinoFtp.h"

#include "engine/comum/AmbienteEtapa.h"
#include "engine/destinos/ClienteFtp.h"
#include "engine/destinos/EntregaFtp.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The log callback holds AAmbiente by reference, so the returned object must not outlive it; both
// callers use it as a temporary within one statement.
TEntregaFtp EntregaDaLinha(const TDestinoConfig &ALinha, const TAmbienteEtapa &AAmbiente)
{
    return TEntregaFtp(TContaFtp::DaConfig(ALinha), ALinha.Numero,
                       [&AAmbiente](const QString &N, const QString &C, const QString &M, const QString &D) {
                           AAmbiente.Log(N, C, M, D);
                       },
                       AAmbiente.Interrompido());
}

} // namespace

bool TDestinoFtp::PodeListar() const
{
    return TContaFtp::DaConfig(Linha()).Invalidez().isEmpty();
}

QString TDestinoFtp::TextoProgresso() const
{
    return u"Enviando para FTP (destino %1)..."_s.arg(Numero());
}

TResultadoEntrega TDestinoFtp::Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente)
{
    QStringList Arquivos;
    if (AArquivos.TemZip())
        Arquivos << AArquivos.Zip;
    if (AArquivos.TemGbak())
        Arquivos << (AArquivos.TemZipDoBanco() ? AArquivos.ZipDoBanco : AArquivos.Gbak);
    const bool Ok = EntregaDaLinha(Linha(), AAmbiente).Entregar(Arquivos);
    // A stop can also end in false; this check lets it leave as EBackupInterrompido rather than as
    // a failed delivery.
    if (!Ok)
        AAmbiente.VerificarInterrupcao();
    return {Ok};
}

void TDestinoFtp::Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente)
{
    EntregaDaLinha(Linha(), AAmbiente).AplicarRetencao(Config().ManterBackupsQtd, AArquivoAtual);
}

QList<TArquivoBackup> TDestinoFtp::Listar() const
{
    const TContaFtp Conta = TContaFtp::DaConfig(Linha());
    const QString Invalida = Conta.Invalidez();
    if (!Invalida.isEmpty())
        throw EErroLumivo(u"Destino %1: %2"_s.arg(Numero()).arg(Invalida));
    TClienteFtp Cliente(Conta);
    QList<TArquivoBackup> Lista;
    for (const QString &Nome : Cliente.Listar()) {
        bool Banco = false;
        const QDateTime Data = DataDoNomeBackup(Nome, &Banco);
        if (!Data.isValid())
            continue;
        // The bare name is stored as the path, which is the form Buscar accepts; the size may be
        // -1 when the server does not tell.
        Lista.append({Nome, u"Destino %1 (FTP)"_s.arg(Numero()), Data, Cliente.Tamanho(Nome), Banco, true, Numero()});
    }
    return Lista;
}

QString TDestinoFtp::Buscar(const TArquivoBackup &AArquivo, const QString &APastaLocal) const
{
    // Only a plain name of the listing: nothing may climb out of APastaLocal.
    const QString Nome = QFileInfo(AArquivo.Caminho).fileName();
    // For ../LumivoBackup.zip fileName() drops the ../ and the comparison fails; notas.zip passes
    // it but carries no backup date.
    if (Nome != AArquivo.Caminho || !DataDoNomeBackup(Nome).isValid())
        throw EErroLumivo(u"Nome de arquivo inválido: %1"_s.arg(AArquivo.Caminho));
    if (!QDir().mkpath(APastaLocal))
        throw EErroLumivo(u"Não foi possível criar a pasta %1."_s.arg(APastaLocal));
    const QString Local = QDir(APastaLocal).filePath(Nome);
    TClienteFtp(TContaFtp::DaConfig(Linha())).Baixar(Nome, Local);
    return Local;
}
