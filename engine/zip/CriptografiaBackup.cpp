/*
 * Picks the archives' password from the settings; an empty result means encryption is off, so a
 * missing password throws instead.
 */
#include "engine/zip/CriptografiaBackup.h"

#include "store/Configuracao.h"
#include "util/ErroLumivo.h"

QString SenhaDosArquivos(const TConfiguracao &AConfig)
{
    if (!AConfig.CriptografarBackup)
        return {};
    if (AConfig.SenhaBackup.isEmpty())
        throw EErroArquivo(u"A criptografia dos backups está ativada, mas a senha não está disponível. "
                           "Informe a senha novamente nas configurações."_s);
    return AConfig.SenhaBackup;
}
