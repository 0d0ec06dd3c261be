/*
 * Gives the Windows wording and file filters, with .exe names, for the gbak and rclone fields.
 */
#include "ui/configuracoes/TextosPlataforma.h"

using namespace Qt::StringLiterals;

namespace TTextosPlataforma {

QString NomeGbak() { return u"gbak.exe"_s; }
QString RotuloGbak() { return u"Caminho do gbak.exe:"_s; }
QString TituloLocalizarGbak() { return u"Localizar gbak.exe do Firebird"_s; }
QString FiltroGbak() { return u"gbak.exe|gbak.exe|Executáveis|*.exe"_s; }
QString InicioGbak() { return QString(); }
QString RotuloRclone() { return u"Caminho do rclone.exe:"_s; }
QString FiltroRclone() { return u"rclone.exe|rclone.exe|Executavel|*.exe|Todos|*.*"_s; }
// With this, paths such as C:\Dados and c:\dados compare as the same text.
Qt::CaseSensitivity CaixaCaminhos() { return Qt::CaseInsensitive; }

} // namespace TTextosPlataforma
