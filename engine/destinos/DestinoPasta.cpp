#include "engine/destinos/DestinoPasta.h"

#include "engine/arquivos/CopiaArquivo.h"
#include "engine/arquivos/ListagemArquivos.h"
#include "engine/arquivos/SistemaArquivos.h"
#include "engine/comum/AmbienteEtapa.h"
#include "engine/destinos/RegraRetencao.h"
#include "util/ErroLumivo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

qint64 Tamanho(const QString &ACaminho)
{
    const QFileInfo F(ACaminho);
    return F.exists() ? F.size() : 0;
}

} // namespace

QString TDestinoPasta::TextoProgresso() const
{
    return u"Copiando para destino %1: %2"_s.arg(Numero()).arg(Linha().Caminho);
}

TResultadoEntrega TDestinoPasta::Entregar(const TArquivosEntrega &AArquivos, const TAmbienteEtapa &AAmbiente)
{
    TResultadoEntrega R{true};
    if (AArquivos.TemZip())
        R.Ok = Copiar(AArquivos.Zip, AAmbiente);
    if (AArquivos.TemGbak()) {
        // The dump packed once for every destination; when packing failed,
        // the dump itself.
        const bool Segundo = Copiar(AArquivos.TemZipDoBanco() ? AArquivos.ZipDoBanco : AArquivos.Gbak, AAmbiente);
        R.Ok = R.Ok && Segundo;
    }
    return R;
}

bool TDestinoPasta::Copiar(const QString &AOrigem, const TAmbienteEtapa &AAmbiente)
{
    const QString Destino = JuntarCaminho(Linha().Caminho, QFileInfo(AOrigem).fileName());
    const QString Temporario = JuntarCaminho(QFileInfo(Destino).path(),
                                             QLatin1Char('.') + QFileInfo(Destino).fileName() + u".parcial"_s);
    try {
        if (!QFileInfo(AOrigem).isFile())
            return false;
        const QString Pasta = QFileInfo(Destino).path();
        if (!QFileInfo(Pasta).isDir() && !QDir().mkpath(Pasta))
            throw EErroArquivo(u"Não foi possível criar a pasta %1"_s.arg(Pasta));
        if (TSistemaArquivos::MesmoArquivo(AOrigem, Destino))
            throw EErroArquivo(u"%1: origem e destino são o mesmo arquivo."_s.arg(Destino));
        // Never a partial archive under its final name: the copy goes to a
        // hidden temporary name (created new, owner-only) and is renamed
        // once complete and checked.
        if (!TSistemaArquivos::RemoverEntrada(Temporario))
            throw EErroArquivo(u"Não foi possível substituir %1"_s.arg(Temporario));
        if (!TCopiaArquivo::Copiar(AOrigem, Temporario, AAmbiente.Interrompido(), TCopiaArquivo::TModo::Novo))
            throw EBackupInterrompido();
        const qint64 Esperado = Tamanho(AOrigem);
        if (Tamanho(Temporario) != Esperado)
            throw EErroArquivo(u"Tamanho da cópia (%1) difere do original (%2)."_s.arg(Tamanho(Temporario)).arg(Esperado));
        TSistemaArquivos::Renomear(Temporario, Destino);
        FEntregues << Destino;
        return QFileInfo(Destino).isFile();
    } catch (const EBackupInterrompido &) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        throw;
    } catch (const std::exception &E) {
        TSistemaArquivos::RemoverEntrada(Temporario);
        AAmbiente.Log(u"ERRO"_s, u"DESTINO"_s, u"Falha ao copiar %1 para %2"_s.arg(AOrigem, Destino),
                      MensagemDaExcecao(E));
        return false;
    }
}

void TDestinoPasta::Podar(const QString &AArquivoAtual, const TAmbienteEtapa &AAmbiente)
{
    const int Manter = Config().ManterBackupsQtd;
    if (Manter <= 0)
        return;
    try {
        QStringList Nomes;
        for (const QString &Arquivo : TListagemArquivos::Listar(Linha().Caminho, u"LumivoBackup*.zip"_s, false))
            Nomes << QFileInfo(Arquivo).fileName();
        for (const QString &Nome : ArquivosExcedentes(Nomes, Manter, AArquivoAtual)) {
            const QString Arquivo = JuntarCaminho(Linha().Caminho, Nome);
            QFile F(Arquivo);
            if (!F.remove())
                throw EErroArquivo(u"%1: %2"_s.arg(Arquivo, F.errorString()));
            AAmbiente.Log(u"INFO"_s, u"RETENCAO"_s, u"Backup antigo removido: "_s + Nome);
        }
    } catch (const std::exception &E) {
        AAmbiente.Log(u"AVISO"_s, u"RETENCAO"_s, u"Erro na política de retenção: "_s + MensagemDaExcecao(E));
    }
}

void TDestinoPasta::LimparParciais(const TAmbienteEtapa &AAmbiente)
{
    const QString Caminho = Linha().Caminho;
    if (Caminho.isEmpty() || !QFileInfo(Caminho).isDir())
        return;
    const QStringList Nomes = QDir(Caminho).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &Nome : ParciaisAntigos(Nomes, {})) {
        const QString Arquivo = JuntarCaminho(Caminho, Nome);
        if (TSistemaArquivos::RemoverEntrada(Arquivo))
            AAmbiente.Log(u"INFO"_s, u"DESTINO"_s, u"Cópia parcial antiga removida: "_s + Arquivo);
    }
}

QList<TArquivoBackup> TDestinoPasta::Listar() const
{
    QList<TArquivoBackup> Lista;
    const QFileInfoList Arquivos =
        QDir(Linha().Caminho).entryInfoList({u"Lumivo*.zip"_s}, QDir::Files | QDir::Hidden);
    for (const QFileInfo &F : Arquivos) {
        bool Banco = false;
        const QDateTime Data = DataDoNomeBackup(F.fileName(), &Banco);
        if (!Data.isValid())
            continue;
        Lista.append({F.absoluteFilePath(), u"Destino %1"_s.arg(Numero()), Data, F.size(), Banco, false, Numero()});
    }
    return Lista;
}
