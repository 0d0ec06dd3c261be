#pragma once

// The Deflate level of each kind of content our archives hold, decided in
// this one place. The database copy and the dump are most of a run's bytes
// and of its compression time. Measured on an ERP database and its dump
// beside the folders of the same installation: level 4 takes 21 to 32 %
// less CPU than level 6 on them for 7 to 9 % more of their bytes, and the
// whole (folders at 6) stays within 1 % of the usual archivers' size at
// level 6 (+0.6 %); level 3 goes past that (+1.4 %).
class TNivelCompressao
{
public:
    enum class TConteudo
    {
        Arquivos, // folders and fiscal documents
        Banco,    // the database copy and the dump
    };

    static constexpr int Para(TConteudo AConteudo)
    {
        switch (AConteudo) {
        case TConteudo::Banco:
            return 4;
        case TConteudo::Arquivos:
            break;
        }
        return 6;
    }
};
