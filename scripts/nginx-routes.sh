# Sourced by the scripts that serve route lists on loopback (the demo, the Windows run).
# nginx_routes_conf DIR PORT...: writes DIR/nginx/nginx.conf, which serves DIR/routes on each
# 127.0.0.1:PORT behind Basic authentication (users in DIR/nginx/htpasswd) and keeps every file
# nginx writes inside DIR/nginx. Start it with: nginx -p DIR/nginx -c DIR/nginx/nginx.conf
nginx_routes_conf() {
  local dir=$1 port listens=""
  shift
  for port in "$@"; do
    listens+="    listen 127.0.0.1:$port;"$'\n'
  done
  cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events {}
http {
  access_log $dir/nginx/access.log;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  default_type application/json;
  server {
${listens}    root $dir/routes;
    auth_basic "route lists";
    auth_basic_user_file $dir/nginx/htpasswd;
  }
}
CONF
}
