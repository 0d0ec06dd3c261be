/*
 * Picks the archive password from the settings; since empty already stands for encryption off, a
 * missing password has to throw to be told apart.
 */
#include "engine/CriptografiaBackup.h"

#include "store/RowSet.h"
#include "util/ErroLumivo.h"

QString SenhaDosArquivos(const TRowSet &AConfig)
{
    if (!AConfig.AsFlag(u"CRIPTOGRAFAR_BACKUP"_s))
        return {};
    const QString Senha = AConfig.AsString(u"SENHA_BACKUP"_s);
    if (Senha.isEmpty())
        throw EErroArquivo(u"A criptografia dos backups está ativada, mas a senha não está disponível. "
                           "Informe a senha novamente nas configurações."_s);
    return Senha;
}
