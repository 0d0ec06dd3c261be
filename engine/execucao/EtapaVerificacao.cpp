#include "engine/execucao/EtapaVerificacao.h"

#include "engine/arquivos/SistemaArquivos.h"
#include "engine/execucao/ContextoExecucao.h"
#include "engine/zip/CriptografiaBackup.h"
#include "engine/zip/ZipVerificador.h"

#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// The run's archive and the database archive, read at once; ABancoOk tells
// how the database archive fared.
bool Verificar(const TContextoExecucao &C, const QString &AArquivoZip, const QString &AZipDoBanco, bool &ABancoOk)
{
    ABancoOk = AZipDoBanco.isEmpty() || QFileInfo(AZipDoBanco).isFile();
    if (!QFileInfo(AArquivoZip).isFile())
        return false;
    if (!C.Config.VerificarZip)
        return true;
    QStringList Arquivos{AArquivoZip};
    if (!AZipDoBanco.isEmpty() && ABancoOk)
        Arquivos.append(AZipDoBanco);
    for (qsizetype I = 0; I < Arquivos.size(); ++I)
        C.Progresso(u"Verificando integridade do ZIP..."_s, 75);
    // Every entry is decompressed and checked against its CRC-32; the two
    // archives share the cores, and their results are logged in order.
    std::vector<QString> Erros;
    try {
        Erros = TZipVerificador::VerificarCompletoVarios(Arquivos, &C.Interrompido(), SenhaDosArquivos(C.Config));
    } catch (const std::exception &E) {
        Erros.assign(size_t(Arquivos.size()), MensagemDaExcecao(E));
    }
    C.VerificarInterrupcao();
    for (const QString &Erro : Erros) {
        if (Erro.isEmpty())
            C.Log(u"INFO"_s, u"ZIP"_s, u"Verificação de integridade OK."_s);
        else
            C.Log(u"ERRO"_s, u"ZIP"_s, u"ZIP corrompido ou inválido!"_s, Erro);
    }
    if (Erros.size() > 1)
        ABancoOk = Erros[1].isEmpty();
    return Erros.front().isEmpty();
}

} // namespace

void TEtapaVerificacao::Executar(TContextoExecucao &C)
{
    if (!C.Resultados.Arquivo || C.ArquivoZip.isEmpty())
        return;
    C.Progresso(u"Etapa 3/4 - Verificando integridade do arquivo..."_s, 70);
    const QString ZipDoBanco = C.ArquivoGbakZip;
    bool BancoOk = true;
    C.Resultados.Verificacao = Verificar(C, C.ArquivoZip, ZipDoBanco, BancoOk);
    C.Resultados.VerificacaoBanco = BancoOk;
    if (!ZipDoBanco.isEmpty() && !BancoOk) {
        // A bad database archive is never delivered (the dump exists only
        // inside it) and the run cannot end "SUCESSO".
        TSistemaArquivos::RemoverEntrada(ZipDoBanco);
        C.ArquivoGbakZip.clear();
    }
}
