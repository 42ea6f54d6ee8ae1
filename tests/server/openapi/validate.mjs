// Validates an OpenAPI document (a file) with swagger-parser: the schema of its version and the
// references; prints the error and exits 1 when it is not valid.
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
try {
  const api = await SwaggerParser.validate(file);
  console.log(`valid: ${api.info.title} ${api.info.version}, OpenAPI ${api.openapi}`);
} catch (err) {
  console.error(`not valid: ${err.message}`);
  process.exit(1);
}
