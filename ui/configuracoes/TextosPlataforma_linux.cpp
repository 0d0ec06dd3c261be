/*
 * Gives the Linux wording and file filters for the gbak and rclone fields, and makes path
 * comparison case-sensitive.
 */
#include "ui/configuracoes/TextosPlataforma.h"

using namespace Qt::StringLiterals;

namespace TTextosPlataforma {

QString NomeGbak() { return u"gbak"_s; }
QString RotuloGbak() { return u"Caminho do gbak:"_s; }
QString TituloLocalizarGbak() { return u"Localizar gbak do Firebird"_s; }
// Caption and pattern alternate, two parts per choice.
QString FiltroGbak() { return u"gbak|gbak|Todos|*"_s; }
QString InicioGbak() { return u"/usr/bin"_s; }
QString RotuloRclone() { return u"Caminho do rclone:"_s; }
QString FiltroRclone() { return u"rclone|rclone|Todos|*"_s; }
Qt::CaseSensitivity CaixaCaminhos() { return Qt::CaseSensitive; }

} // namespace TTextosPlataforma
