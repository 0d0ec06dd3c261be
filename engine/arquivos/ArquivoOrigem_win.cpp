/*
 * Opens an existing regular file for reading and reports its size, modification time and
 * permissions, with EErroArquivo for anything else.
 */
#include "engine/arquivos/ArquivoOrigem.h"

#include "util/ErroLumivo.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

std::unique_ptr<QIODevice> TArquivoOrigem::Abrir(const QString &AArquivo, TInfo &AInfo)
{
    const QFileInfo Info(AArquivo);
    if (!Info.exists())
        throw EErroArquivo(u"Arquivo não encontrado: \"%1\""_s.arg(AArquivo));
    if (Info.isDir())
        throw EErroArquivo(u"\"%1\" é uma pasta, não um arquivo"_s.arg(AArquivo));
    if (!Info.isFile())
        throw EErroArquivo(u"\"%1\" não é um arquivo comum"_s.arg(AArquivo));
    auto Arquivo = std::make_unique<QFile>(AArquivo);
    if (!Arquivo->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EErroArquivo(u"Não foi possível abrir o arquivo \"%1\": %2"_s.arg(AArquivo, Arquivo->errorString()));
    // The size comes from the open handle, the other two values from the path's QFileInfo. AInfo
    // stays untouched whenever the method throws.
    AInfo.Tamanho = Arquivo->size();
    AInfo.Modificacao = Info.lastModified();
    AInfo.Permissoes = Info.permissions();
    return Arquivo;
}
