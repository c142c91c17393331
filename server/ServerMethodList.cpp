/*
 * Builds the wire signature of a method: the result type, then each parameter's type, direction
 * and Latin-1 name in table order.
 */
#include "server/ServerMethodList.h"

rpc::Signature ServerMethod::signature() const {
    rpc::Signature signature;
    signature.result = Result;
    for (const MethodParam& param : Params)
        signature.params.append(
            {param.Type, param.Dir,
             QString::fromLatin1(param.Name.data(), qsizetype(param.Name.size()))});
    return signature;
}
