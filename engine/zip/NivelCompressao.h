#pragma once

// The Deflate level of each kind of content our archives hold, decided in
// this one place. The database copy and the dump are most of a run's bytes
// and of its compression time: measured on an ERP database and its dump,
// level 5 takes 15 to 24 % less CPU than level 6 for 1.6 to 1.7 % more
// bytes, and the whole archive stays within 1 % of the usual archivers at
// level 6; levels 4 and below cost 7 to 13 % more bytes on that content.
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
            return 5;
        case TConteudo::Arquivos:
            break;
        }
        return 6;
    }
};
